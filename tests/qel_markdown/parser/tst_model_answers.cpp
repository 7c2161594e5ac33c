/*
 * Checks the Markdown parser against sample answers stored as fixtures, by turning each parsed
 * document into a one-string dump of its tree and searching that string. One test looks for an
 * expected piece of the dump per table row. The other goes through the sample folder itself and
 * looks for emphasis or code marks that survived as plain text. Both go through the same helper,
 * which reads, parses and dumps a file afresh on each call, so no row depends on another and their
 * order does not matter.
 */
#include "test_main.h"

#include "parser/ast_dump.h"
#include "parser/block_parser.h"

#include <QDir>
#include <QRegularExpression>

// Answers as today's chat models write them (tests/fixtures/model_answers/): the forms they are full
// of read as what they mean, and no emphasis marker is left standing in their text.
class TestModelAnswers : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs these slots by name: it runs the one ending in _data first to fill the table,
    // then the test itself once per row. Renaming one of a pair without the other cuts the test
    // off from its rows.
    void formsReadAsMeant_data();
    void formsReadAsMeant();
    void noMarkerLeftInText_data();
    void noMarkerLeftInText();
};

namespace {

// Takes a bare file name and looks it up under model_answers/. The bytes are decoded as UTF-8
// because many samples and expected pieces hold Chinese text, full-width punctuation or emoji. The
// parser is a temporary, so link and footnote definitions of one sample cannot reach the next
// parse through it.
QString dumpOf(const QString &file)
{
    const QString text = QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/") + file));
    return dumpMarkdownTree(BlockParser().parse(text));
}

} // namespace

// An expected piece is written in the dump's own notation and must match it character for
// character, spaces included. Blocks nest in braces, as in ul{li{p("...")}}, inline nodes take
// round brackets, and plain text stands in quotes. A piece may start or stop in the middle of a
// node, which leaves the rest of that node unpinned.
void TestModelAnswers::formsReadAsMeant_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("part"); // a piece of the parse's dump
    // Decodes both strings as UTF-8, to match how the sample is read. The row name goes to Qt Test
    // as it is and serves only to label the result.
    const auto row = [](const char *name, const char *file, const char *part) {
        QTest::newRow(name) << QString::fromUtf8(file) << QString::fromUtf8(part);
    };
    // The raw strings use t as delimiter because the dump is full of a closing bracket followed by
    // a quote, here right after (beta), which would end a raw string without a delimiter. The row
    // itself pins that the bracket pair inside the address belongs to it and does not end the link
    // early.
    row("address with parentheses", "en_finance_loan.md",
        R"t(link("https://www.consumerfinance.gov/owning-a-home/explore/calculator_(beta)"; "CFPB calculator") " or ")t");
    row("second address with parentheses", "en_finance_loan.md",
        R"t(link("https://en.wikipedia.org/wiki/Mortgage_calculator_(finance)"; "Wikipedia") " for details.")t");
    // The dollar sign of a price must not open a formula: the amount stays text inside the bold,
    // and " at " stays plain text between two bold nodes.
    row("prices in bold", "en_finance_loan.md", R"t(b("$300,000") " at " b("6.5%"))t");
    // The letters after table give one alignment per column, so this is five right-aligned
    // columns; l and c stand for left and centre in the rows below.
    row("right-aligned table", "en_finance_loan.md", R"t(table[r r r r r]{head("Month")t");
    row("snake_case names", "en_python_snake_case.md", R"t(p("Use snake_case_name for functions and variables: ")t");
    // The whole sentence sits in one quoted piece, which shows that neither leading underscore
    // started an italic; an emphasis node would have split the text.
    row("names that start with an underscore", "en_python_snake_case.md",
        R"t("Private helpers start with an underscore: _parse_header, _build_url.")t");
    // The fence comes after the paragraph is closed but before the item's brace is, so it is a
    // child of the item and not a block that ended the list.
    row("fence in a list item", "en_python_snake_case.md",
        R"t(li{p("Split into chunks of 100:") fence("python"; "chunks = )t");
    row("tilde fence", "en_python_snake_case.md", R"t(fence("bash"; "pip install requests==2.32.3)t");
    // The closing stars stand between a full-width colon and a Chinese letter with no space.
    // CommonMark's flanking rule alone would not let them close there, so this row and the similar
    // ones below guard a more lenient reading for Chinese text.
    row("Chinese bold before text", "zh_math_limits.md", R"t(p(b("注意：") "每次使用洛必达法则前)t");
    row("Chinese bold then a formula", "zh_math_limits.md", R"t(p(b("答案：") $("-\\dfrac{1}{6}")))t");
    row("bold inside Chinese brackets", "zh_chemistry.md", R"t("（可逆反应，需要" b("高温、高压、催化剂") "）")t");
    // The dump writes a backslash as two, and raw strings leave both in place, so \\lim here means
    // a single backslash before lim in the formula.
    row("formula in a heading", "zh_math_limits.md", R"t(h2("求极限 " $("\\lim_{x \\to 0})t");
    row("table without outer pipes", "en_stats_table.md", R"t(table[l c r]{head("Test" | "When to use" | "Statistic"))t");
    row("four-space nested list", "en_stats_table.md",
        R"t(ul{li{p("A 50/50 split that comes out 52/48 on 10k users is a red flag")})t");
    // The escaped pipe neither splits the cell nor keeps its backslash: a kept one would show up
    // in the dump as two backslashes before the pipe.
    row("escaped pipe in a code cell", "en_git_cheatsheet.md", R"t(code("git log --oneline | head"))t");
    row("escaped pipe in a text cell", "en_ml_attention.md", R"t(row("Sparse | strided" | $("O(n\\sqrt{n}\\,d)"))t");
    row("fence under a nested item", "en_git_cheatsheet.md",
        R"t(b("throws away") " everything") fence("bash"; "git reset --hard HEAD~1"))t");
    // A short code is a node of its own and is dumped bare, outside the quotes, so an unrecognised
    // one would fail this row by turning up inside the text.
    row("emoji short code", "en_git_cheatsheet.md", R"t(b("Git cheat sheet") " " :memo:)t");
    // A display formula held by a paragraph is dumped as $$ inside p. One that stands as a block
    // of its own is dumped as math, next to the paragraph, as in the rows on bracket blocks.
    row("display formula in a list item", "en_quantum_harmonic.md", R"t(p($$("E_0 = \\frac{1}{2}\\hbar\\omega")))t");
    row("footnote", "en_quantum_harmonic.md", R"t(ref("1") ".") hr fn("1"; $("H_0 = 1"))t");
    row("bracket formulas in a table", "en_quantum_harmonic.md",
        R"t(head("Quantity" | "Formula" | "Value for " $("n=0")))t");
    row("task list", "en_linear_algebra_matrices.md", R"t(ul{li[x]{p("Write the augmented matrix")})t");
    row("numbers with a parenthesis", "en_algorithms_recurrence.md",
        R"t(ol1{li{p("Initialize the first row and column")})t");
    row("three-space nested numbers", "zh_ml_gradient.md", R"t(ol1{li{p("可以用学习率衰减：" $("\\eta_t)t");
    row("bold italic", "en_algorithms_recurrence.md", R"t(p(b(i("Rule of thumb:")) " compare " $("f(n)"))t");
    row("divider after a paragraph", "zh_physics_mechanics.md", R"t(。") hr p(b("公式总结")))t");
    row("break tags in a table cell", "en_docker_compose_setup.md",
        R"t("Data persists in the " code("pgdata") " volume" br "Survives " code("docker compose down"))t");
    // An address without link text is dumped twice, as target and as text. The full stop after it
    // must fall outside both.
    row("bare address", "en_docker_compose_setup.md",
        R"t(link("https://www.docker.com/products/docker-desktop/"; "https://www.docker.com/products/docker-desktop/") ". On Linux)t");
    row("angle-bracket address", "en_docker_compose_setup.md",
        R"t(link("https://docs.docker.com/engine/install/"; "https://docs.docker.com/engine/install/") ".")t");
    // The two pipes of the operator lie inside a code span and must not be taken for cell borders;
    // the row has three cells, not five.
    row("logical or in a code cell", "en_sql_joins_operators.md",
        R"t(row("Concatenate strings" | code("'a' || 'b'") | code("CONCAT('a', 'b')"))t");
    row("escaped pipes in code cells", "en_sql_joins_operators.md",
        R"t(row("Bitwise OR" | code("5 | 3") | code("5 | 3") | code("5 | 3")))t");
    row("quote in a list item", "en_nested_lists_onboarding.md",
        R"t(li{p("Open your first pull request.") quote{p("Keep it small.)t");
    // The number after ol is the list's first number, so ol4 is a list that starts at 4. Losing it
    // would renumber steps that were split by other blocks.
    row("table in a list item", "en_nested_lists_onboarding.md",
        R"t(ol4{li{p("Start the services and check the ports below:") table[l l]{head("Service" | "Port"))t");
    row("tab-indented nested list", "en_nested_lists_onboarding.md",
        R"t(li{p(b("Meet the team")) ul{li{p("1:1 with your manager")})t");
    row("task items after bullets", "en_nested_lists_onboarding.md",
        R"t(li[ ]{p("Read the architecture doc")} li[x]{p("Join the " code("#dev"))t");
    row("setext headings", "en_markdown_edge_forms.md", R"t(h1("Release notes for version 2.4") p("This release)t");
    row("spaced rule", "en_markdown_edge_forms.md", R"t(" pairs with backquotes inside")}} hr h2("Breaking changes"))t");
    // Both ways of writing a hard break give the same br, so the dump does not tell them apart.
    row("hard breaks of both kinds", "en_markdown_edge_forms.md",
        R"t(" flag has been removed." br "Scripts that pass it will now fail with exit code 2." br "Use ")t");
    row("code span of two backquotes", "en_markdown_edge_forms.md", R"t(code("key = `value` "))t");
    row("keys in a table", "en_keyboard_shortcuts_html.md", R"t(row("Multi-cursor" | code("Ctrl") " + " code("D"))t");
    // Neighbouring text pieces are not merged in the dump. The lowered and raised digits come out
    // as pieces of their own, and the expected string has to be split at the same places: "H" ends
    // one piece, "₂" is the next, "O" starts another.
    row("raised and lowered digits", "en_keyboard_shortcuts_html.md",
        R"t("Water is H" "₂" "O and the area of a circle is πr" "²")t");
    row("details and summary", "en_keyboard_shortcuts_html.md", R"t(p("Less common but handy") ul{)t");
    row("lazy line of a numbered item", "zh_recipe_hongshaorou.md",
        R"t(li{p("五花肉切成约 3 厘米见方的块，冷水下锅焯水。加入料酒和姜片，水开后撇去浮沫，捞出沥干。")})t");
    row("lazy line of a quote", "zh_history_tang_dynasty.md",
        R"t(quote{p("唐诗是中国古典诗歌的巅峰。《全唐诗》收录诗作近五万首，作者两千余人。清代编纂时仍有大量遗漏。")})t");
    // Read this together with the next row: an address may contain Chinese letters, yet it must
    // stop before full-width punctuation such as the comma there.
    row("address with a Chinese page name", "zh_history_tang_dynasty.md",
        R"t(link("https://zh.wikipedia.org/wiki/唐朝"; "https://zh.wikipedia.org/wiki/唐朝") " 。")t");
    row("address before a full-width comma", "zh_qwen_python_requests.md",
        R"t(link("https://requests.readthedocs.io/"; "https://requests.readthedocs.io/") "，建议)t");
    // The escaped dollar must not close the formula. If it did, the formula would end after
    // \approx and 237{,}600 would spill into the text.
    row("escaped dollar inside a formula", "en_bayes_statistics.md",
        R"t($("400 \\times 594 \\approx \\$237{,}600") " for the follow-ups.)t");
    row("absolute value in a table cell", "en_bayes_statistics.md",
        R"t(row("Error bound" | $("|\\hat p - p|") | "< 0.01"))t");
    row("bold quotation before Chinese text", "zh_deepseek_integral.md", R"t(b("“对偶积分”") "后，把两式相加：")t");
    // Here the bold opens directly after a Chinese letter, where no space can be expected, while
    // underscores inside a Latin name such as snake_case_name have to stay text. A change to the
    // underscore rule has to keep both rows passing.
    row("Chinese setext headings and underscore bold", "zh_ml_transformer_notes.md",
        R"t(h1("Transformer 学习笔记") p("Transformer 由 Vaswani 等人在 2017 年提出" ref("1") "，完全基于" b("注意力机制"))t");
    row("display formula inside a line", "zh_physics_em_waves.md", R"t(" 其中波速为")t");
    row("table ended by a paragraph line", "zh_algorithms_sorting.md", R"t(| "✅ 稳定")} p("当数据规模较小时)t");
    row("yen prices", "en_gemini_kyoto_itinerary.md",
        R"t(p("Entry to the garden is ¥500; the temple buildings cost an extra ¥300.")})t");
    row("reference links and their definitions", "en_claude_reference_links.md",
        R"t(link("https://setuptools.pypa.io/en/latest/"; "setuptools") ", but " link("https://hatch.pypa.io/"; "Hatch"))t");
    // With no definition to resolve it, a reference keeps its square brackets and stays in the
    // running text, unlike the two links of the row above.
    row("an undefined reference", "en_claude_reference_links.md",
        R"t(" an undefined reference like [this one][missing] stays)t");
    row("www address", "en_claude_reference_links.md", R"t(link("https://www.pypi.org"; "www.pypi.org"))t");
    row("italic around bold", "en_claude_reference_links.md", R"t(i("the " b("PEP 517") " standard"))t");
    row("Chinese lines joined", "zh_qwen_cjk_line_wrap.md",
        R"t(p("Rust 的所有权（Ownership）机制是它最核心的特性之一，它让 Rust)t");
    row("closing hashes of a heading", "en_gpt_numbered_paren_lists.md", R"t(h4("Common causes"))t");
    row("break tags in Chinese table cells", "zh_gemini_study_plan.md",
        R"t(row("1" | "语法" | "1.5 小时" | "刷题" br "小测验"))t");
    row("bracket formula on one line after a sentence", "en_gpt_pendulum_bracket_math.md",
        R"t(which turns the equation into a harmonic oscillator: " $$("\\ddot{\\theta} + \\omega_0^2)t");
    row("double dollars closed on a line with text", "en_gpt_pendulum_bracket_math.md",
        R"t(The exact expression is " $$("T = 4\\sqrt{\\frac{L}{g}})t");
    row("bracket blocks in numbered steps", "en_gpt_pendulum_bracket_math.md",
        R"t(li{p("One full swing takes") math("T = \\frac{2\\pi}{\\omega_0})t");
    row("hard breaks after bold and a formula", "en_gpt_pendulum_bracket_math.md",
        R"t(p(b("Summary:") br "Small swings: " $("T = 2\\pi\\sqrt{L/g}") "." br "Large swings)t");
    // A line break inside the footnote's first paragraph leaves no trace, but the start of its
    // second paragraph is dumped as a br within the same fn node.
    row("footnote over lines with a second paragraph", "en_claude_sources_footnotes.md",
        R"t(fn("trefts"; "Trefts and colleagues compared matched-calorie groups and found no extra benefit from the fasting window once total intake was equal." br "Their follow-up study)t");
    row("footnote definition in a list item", "en_claude_sources_footnotes.md",
        R"t(ref("2") ".") fn("2"; "Dropout figures are from)t");
    // That something shows nothing is proved by adjacency: the next item must follow the closed
    // one directly, so any node left by the definition would break the match. The rows on comments
    // and centering tags work the same way.
    row("reference definition in a list item shows nothing", "en_claude_sources_footnotes.md",
        R"t(link("https://jamanetwork.com/journals/jamainternalmedicine/fullarticle/2771095"; i("TREAT") " trial") ".")} li{p("Effects on ")t");
    row("comment line shows nothing", "en_claude_sources_footnotes.md",
        R"t(ref("trefts") ".") p("A few points worth knowing:"))t");
    row("numbered steps split by fences keep their numbers", "en_gpt_monorepo_nested_steps.md",
        R"t(fence("bash"; "mkdir acme && cd acme\npnpm init") ol2{li{p("Add a " code("pnpm-workspace.yaml"))t");
    row("fence four levels deep", "en_gpt_monorepo_nested_steps.md",
        R"t(ul{li{p("Uses the shared UI package:") fence("tsx"; "import { Button })t");
    row("table in a four-space nested item", "en_gpt_monorepo_nested_steps.md",
        R"t(" and ESLint presets") table[l l]{head("File" | "Purpose"))t");
    row("quote after a two-space fence in an item", "en_gpt_monorepo_nested_steps.md",
        R"t(\n  }\n}") quote{p(b("Tip:") " " code("^build"))t");
    row("numbers nested in a bullet six spaces in", "en_gpt_monorepo_nested_steps.md",
        R"t(ol1{li{p("If that fails, delete the lockfile:") fence("bash"; "rm pnpm-lock.yaml && pnpm install")})t");
    row("fence info with a title", "en_fence_forms_docs.md", R"t(fence("python"; "from flask import Flask)t");
    row("chunk options in braces", "en_fence_forms_docs.md", R"t(fence("{r}"; "summary(cars)"))t");
    // Only a run of backquotes at least as long as the opening one closes a fence, so the inner
    // three are content. Line ends inside code are dumped as \n, which the raw string matches as
    // two characters.
    row("four backquotes around three", "en_fence_forms_docs.md",
        R"t(fence("markdown"; "Install the package:\n\n```bash\npip install flask\n```"))t");
    row("tildes around backquotes", "en_fence_forms_docs.md", R"t(fence("md"; "```js\nconsole.log()t");
    row("table right after a bold line", "en_gemini_laptop_tables.md",
        R"t(p(b("Quick overview")) table[l r r c]{head("Model" | "Price (USD)" | "Weight" | "Battery"))t");
    // An empty cell prints nothing between its separators, hence the two spaces after the first
    // cross. The row that is one cell short is filled up to the column count, so it ends in a
    // separator, a space and the bracket.
    row("empty and missing cells", "en_gemini_laptop_tables.md",
        R"t(row("HDMI" | "❌" |  | "✅") row("Headphone jack" | "✅" | "❌" | ))t");
    row("pipe table without outer pipes in an item", "en_gemini_laptop_tables.md",
        R"t(table[l l]{head("Feature" | "Why it matters") row("TrackPoint")t");
    row("table ended by a sentence", "en_gemini_laptop_tables.md",
        R"t(row("Multi-core" | "12,050" | "12,600")} p("Scores vary)t");
    row("bold quotation before Chinese in a step", "zh_deepseek_series_bracket_steps.md",
        R"t(li{p(b("“望远镜求和”") "的关键在于相邻项相消，这种方法也叫" b("裂项相消法") "。")})t");
    row("bold colon before Chinese text", "zh_deepseek_series_bracket_steps.md",
        R"t(p(b("结论：") "当 " $("N \\to \\infty"))t");
    row("bracket block three spaces into a step", "zh_deepseek_series_bracket_steps.md",
        R"t(p(b("一般形式：") "对任意正整数 " $("k") "，") math("\\sum_{n=1}^{\\infty} \\frac{1}{n(n+k)})t");
    row("underscore bold before Chinese", "zh_qwen_writing_emphasis.md", R"t(li{p(b("“进行”") "的滥用)t");
    row("bold around full-width brackets", "zh_qwen_writing_emphasis.md", R"t(li{p(b("（重要）") "数字的写法)t");
    row("strike in a Chinese item", "zh_qwen_writing_emphasis.md", R"t(p("错误：" s("他认真的工作")))t");
    row("numbers with a parenthesis after a paragraph", "zh_qwen_writing_emphasis.md",
        R"t(p("修改要点：") ol1{li{p("删去多余的“关于对”中的“对”；")})t");
    // The italic is the outer node because the bold ends first, after Deno 2, and the italic runs
    // on. When both end together, as in the "bold italic" row, bold is the outer one.
    row("italic around bold", "en_llama_emoji_links_emphasis.md",
        R"t(li{p(i(b("Deno 2") " now runs most npm packages") " — see " i("the announcement at " b("deno.com/blog")) ".")})t");
    row("italic ending in bold", "en_llama_emoji_links_emphasis.md", R"t(" closes " i("Friday at " b("23:59 UTC")))t");
    row("emoji short codes side by side", "en_llama_emoji_links_emphasis.md", R"t(:star: :star: :star: :star: :star:)t");
    row("long address alone on a line", "en_llama_emoji_links_emphasis.md",
        R"t(link("https://example.com/reports/2024/q4/engineering/developer-experience/survey-results-final-v3-approved-by-leadership.pdf?download=true&source=newsletter&utm_campaign=weekly_roundup_2024_12")t");
    row("headings as items", "en_python_packaging_underscores.md",
        R"t(ul{li{h3(code("__init__.py")) p("Runs when the package)t");
    row("comments at the start, inside and at the end", "en_python_packaging_underscores.md",
        R"t(p("Python treats a folder as a " b("package"))t");
    row("comment over lines", "en_python_packaging_underscores.md",
        R"t(" if you didn't define it, don't assign to a dunder.") h2("pyproject.toml"))t");
    row("hard break of a backslash before code", "en_python_packaging_underscores.md",
        R"t(p("Build and install it in editable mode:" br code("pip install -e .") br "then run ")t");
    row("numbers with a parenthesis from 5", "zh_gpt_sleep_footnotes.md", R"t(ol5{li{p(b("少于 6 小时"))t");
    row("footnote under a numbered item", "zh_gpt_sleep_footnotes.md",
        R"t(fn("2"; "这类研究多为观察性研究，只能说明相关，不能说明因果。")}})t");
    row("Chinese footnote over lines", "zh_gpt_sleep_footnotes.md",
        R"t(fn("3"; "蓝光的影响在不同研究中差异较大，调暗屏幕、减少使用时间比“护眼模式”更重要。"))t");
    row("placeholders in brackets before a link", "en_chatgpt_cover_letter_placeholders.md",
        R"t(br "[Email] · [Phone] · " link("https://www.linkedin.com/in/your-profile"; "LinkedIn"))t");
    row("placeholders in a sentence with a link", "en_chatgpt_cover_letter_placeholders.md",
        R"t(" role at [Company Name]. I found the posting on [where you saw it] and, after reading about your work on " link("https://example.com/product"; "a product or initiative") ",)t");
    // A link's title does not appear in the dump; only the target and the text do.
    row("reference with a title in its definition", "en_chatgpt_cover_letter_placeholders.md",
        R"t(link("https://yourname.dev/case-studies/dashboard"; "case study"))t");
    row("italic in a reference's text, then a link with a title", "en_claude_regex_explainer.md",
        R"t(link("https://www.oreilly.com/library/view/mastering-regular-expressions/0596528124/"; "Jeffrey Friedl's " i("Mastering Regular Expressions")) " or the " link("https://regex101.com/"; "regex101 explainer"))t");
    row("escaped pipe in a regex cell", "en_claude_regex_explainer.md", R"t(row(code("a|b") | "Alternation)t");
    row("link title in a footnote", "en_claude_api_review_footnotes.md",
        R"t(fn("stripe"; "See " link("https://stripe.com/blog/idempotency"; "Designing robust and predictable APIs with idempotency") ", 2017."))t");
    row("bold summary of a details block", "en_readme_html_badges.md", R"t(p(b("Building from source")) fence("sh")t");
    // A picture is dumped with its text first and its address second, the reverse of a link, which
    // is easy to mix up when adding a row.
    row("badges: pictures inside links", "en_readme_html_badges.md",
        R"t(p(link("https://github.com/acme/fastgrep/actions"; img("Build"; "https://img.shields.io/github/actions/workflow/status/acme/fastgrep/ci.yml?branch=main")) " " link("https://crates.io/crates/fastgrep"; img("Crates.io")t");
    row("centering tag lines show nothing", "en_readme_html_badges.md",
        R"t(your repository.") h1("⚡ fastgrep") p(b("A blazing-fast)t");
    row("rule tag", "en_readme_html_badges.md", R"t(link("#contributing"; "Contributing")) hr h2("Installation"))t");
    row("link tag", "en_readme_html_badges.md",
        R"t("Or download a prebuilt binary from the " link("https://github.com/acme/fastgrep/releases"; "releases page") ".")t");
    row("callout kept as a quote", "en_llama_shell_callouts.md",
        R"t(quote{p("[!WARNING] Don't \"fix\" this with " code("chmod 777"))t");
    row("backslash break before a key", "en_llama_shell_callouts.md", R"t(br "Press " code("Ctrl") "+" code("D"))t");
    row("fraction entities in a table", "en_gemini_recipe_units_html.md",
        R"t(row("Brown sugar, packed" | "¾" " cup" | "165 g"))t");
    row("spaced entities between bold labels", "en_gemini_recipe_units_html.md",
        R"t(" about 24 cookies " "\u{00A0}" "|" "\u{00A0}" " " b("Prep:"))t");
    row("numbered task items", "zh_gpt_phone_compare_tasks.md",
        R"t(ol1{li[ ]{p("确认是否需要 eSIM / 双卡双待")} li[ ]{p("去线下门店" b("亲手试用"))t");
    row("strike after Chinese text", "zh_gpt_phone_compare_tasks.md", R"t(都很重要" s("，所以不要只看参数") "。")t");
    row("link title in Chinese", "zh_deepseek_venv_setup.md",
        R"t(link("https://docs.python.org/zh-cn/3/library/venv.html"; "venv — 创建虚拟环境") ref("1") "。")t");
    row("address before a full stop and text", "zh_deepseek_venv_setup.md",
        R"t(link("https://www.python.org/downloads/"; "https://www.python.org/downloads/") "。下载安装)t");
    row("table three spaces into a step", "zh_deepseek_venv_setup.md",
        R"t(li{p(b("激活环境")) table[l l l]{head("系统" | "命令" | "说明"))t");
    row("fence in a quote", "zh_deepseek_venv_setup.md",
        R"t(fence("powershell"; "Set-ExecutionPolicy -Scope CurrentUser RemoteSigned"))t");
    row("Chinese setext headings", "zh_qwen_exam_solution_setext.md", R"t(h1("第 3 题解析") p(b("题目"))t");
    row("bracket formula in a step", "zh_qwen_exam_solution_setext.md",
        R"t(li{p("求导：") math("f'(x) = 3x^2 - 3 = 3(x+1)(x-1)")})t");
    row("formulas in an indented table", "zh_qwen_exam_solution_setext.md",
        R"t(table[c c c c c c]{head($("x") | $("[-2,-1)") | $("-1"))t");
    row("escaped star before a note", "zh_qwen_exam_solution_setext.md", R"t(p("*" " 注：本题选自)t");
    row("absolute values in table formulas", "en_deepseek_dijkstra_complexity.md",
        R"t(row("Unsorted array" | $("O(1)") | $("O(|V|)") | $("O(|V|^2)")))t");
    // The opening square bracket of the range has no partner, so it must stay text and not swallow
    // what follows while looking for a link.
    row("a half-open range before code", "en_deepseek_dijkstra_complexity.md",
        R"t(p("The half-open range [0, n) is used for vertex ids; " code("g[u]"))t");
    row("a reference after formulas", "en_deepseek_dijkstra_complexity.md",
        R"t(link("https://mitpress.mit.edu/9780262046305/introduction-to-algorithms/"; "CLRS, ch. 24") "; the original paper (Dijkstra, 1959)" "¹")t");
    row("nested quote in a quote", "zh_kimi_reading_notes_punct.md",
        R"t(quote{p("书中原话：") quote{p("\"我们研究历史)t");
    row("italic quotation in Chinese", "zh_kimi_reading_notes_punct.md", R"t(i("\"史上最大的骗局\"") "，因为)t");
    // The second fence has no language, and then the dump leaves out that part altogether: the
    // first string is already the code.
    row("fence after a step's text, then text", "en_chatgpt_git_undo_steps.md",
        R"t(fence("bash"; "git log --oneline -5") p("You'll see something like:") fence("a1b2c3d)t");
}

// Passes if the piece occurs anywhere in the dump, so a row pins a form and its neighbours but not
// its place in the document. On failure the whole dump is printed, from which the actual form can
// be read.
void TestModelAnswers::formsReadAsMeant()
{
    QFETCH(QString, file);
    QFETCH(QString, part);
    const QString dump = dumpOf(file);
    QVERIFY2(dump.contains(part), qPrintable(dump));
}

// Builds one row per .md file directly in the folder, so a newly added sample is checked here
// without touching the code, even if no row above names it. Sorting by name keeps the order of
// results stable.
void TestModelAnswers::noMarkerLeftInText_data()
{
    QTest::addColumn<QString>("file");
    const QDir dir(testsupport::fixturePath(QStringLiteral("model_answers")));
    for (const QString &name : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << name;
}

void TestModelAnswers::noMarkerLeftInText()
{
    QFETCH(QString, file);
    // Code keeps its stars and backquotes; anywhere else a pair left over is emphasis that did not close.
    static const QRegularExpression code(
        QStringLiteral(R"t((code|fence)\((?:"(?:[^"\\]|\\.)*"; )?"(?:[^"\\]|\\.)*"\))t"));
    // Cuts out whole code and fence nodes before the search. The pattern steps over escaped
    // characters, so an escaped quote inside code does not end the match early, and its first
    // string with the semicolon is optional, which covers both fence("bash"; "ls") and
    // fence("ls"). Formulas and link addresses are not cut and are searched too.
    const QString text = dumpOf(file).remove(code);
    // Only the doubled star counts. A single one can be real text, as in the "escaped star before
    // a note" row, and so can an underscore in a name.
    QVERIFY2(!text.contains(QLatin1String("**")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("~~")), qPrintable(text));
    // One backquote is enough to fail, since a code span that was read properly is dumped as code
    // without its marks.
    QVERIFY2(!text.contains(QLatin1Char('`')), qPrintable(text));
}

// The Q_OBJECT class lives in a .cpp, so the moc output has to be included here, after the class
// definition; without it the build would lack the meta-object through which Qt Test finds the
// slots.
SOLVANE_TEST_MAIN(TestModelAnswers)
#include "tst_model_answers.moc"
