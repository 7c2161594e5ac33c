// The command table: every backslash command the grammar meets as an atom, and its handler.
#include "ast/symbol_classes.h"
#include "parser/parser_internal.h"

#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace parser_detail;

// Turns a backslash command into a node of the formula tree. A static hash maps a command's name,
// without its backslash, to a CommandEntry; _parseCommand takes the command token, looks the name
// up, and either calls the entry's member routine or runs the branch of its handler. The routines
// read their arguments by moving _position through the shared token list, so they must read in
// source order. Those that try a reading put the cursor back when it fails, and those that open a
// bracketed scope swap the depth counters and restore them through scope guards.
struct Parser::CommandEntry {
    enum class Handler {
        read, // the entry's own routine
        specialFunction,
        greek,
        symbol,
        space,
        fontCommand,
        xArrow,
        nothing,
        bmod,
        stacked,
        fontSwitch,
        limitWord,
        mathStyle,
    };

    // The table's helper lambdas fill these fields by position, so a field that is added or moved
    // here has to be moved in every CommandEntry{...} below as well.
    Handler handler;
    QString argument;                         // the symbol, space kind or arrow direction where the handler needs one
    MathNodeKind font = MathNodeKind::mathit; // the node a font command or switch sets its content in
    // The routine that reads the command, given its name or not.
    MathNodePtr (Parser::*read)() = nullptr;
    MathNodePtr (Parser::*readNamed)(const QString &name) = nullptr;
};

// The keys are names as the tokens carry them, without the backslash. Callers get a reference to
// one shared table, so an entry found in it stays valid while the parser recurses into arguments.
const QHash<QString, Parser::CommandEntry> &Parser::_commandTable()
{
    using Handler = CommandEntry::Handler;
    // The lambda is called on the spot, so the table is built once, on the first call, and is
    // constant from then on. QHash::insert replaces an existing value: of two entries with the
    // same name the later one would count.
    static const QHash<QString, CommandEntry> table = [] {
        QHash<QString, CommandEntry> t;
        // For commands that need no routine of their own: _parseCommand acts on the handler, with
        // arg as its text where it uses one. The names are copied into QStrings here, so the
        // pointers need to live only for the call.
        const auto add = [&t](std::initializer_list<const char *> names, Handler handler, const QString &arg = {}) {
            for (const char *name : names)
                t.insert(QString::fromLatin1(name), CommandEntry{handler, arg});
        };
        // The routine gets no name. Where several names share one and differ in effect, as \dfrac
        // and \tfrac do, the routine has to look back at the command token itself.
        const auto read = [&t](std::initializer_list<const char *> names, MathNodePtr (Parser::*routine)()) {
            for (const char *name : names)
                t.insert(QString::fromLatin1(name), CommandEntry{Handler::read, {}, MathNodeKind::mathit, routine});
        };
        // The plain read pointer is set to null explicitly, because _parseCommand tests it first
        // and would otherwise never reach the named routine.
        const auto readNamed = [&t](std::initializer_list<const char *> names,
                                    MathNodePtr (Parser::*routine)(const QString &)) {
            for (const char *name : names)
                t.insert(QString::fromLatin1(name),
                         CommandEntry{Handler::read, {}, MathNodeKind::mathit, nullptr, routine});
        };
        // Serves both the commands that take an argument (\mathbb{R}) and the switches that run to
        // the end of their group ({\bf x}); the handler tells them apart, the kind names the node.
        const auto font = [&t](std::initializer_list<const char *> names, Handler handler, MathNodeKind kind) {
            for (const char *name : names)
                t.insert(QString::fromLatin1(name), CommandEntry{handler, {}, kind});
        };
        // Takes one UTF-16 unit, so a character above U+FFFF, or a symbol kept under a longer
        // name, cannot be entered through this helper.
        const auto symbol = [&t](const char *name, char16_t character) {
            t.insert(QString::fromLatin1(name), CommandEntry{Handler::symbol, QString(QChar(character))});
        };
        // These names share one routine, which finds the size by looking at the command token
        // again; a new variant also needs its case in _fractionSize, or it is set at the usual
        // size.
        read({"frac", "dfrac", "tfrac", "cfrac"}, &Parser::_parseFrac);
        read({"binom", "dbinom", "tbinom"}, &Parser::_parseBinom);
        read({"sqrt"}, &Parser::_parseSqrt);
        read({"underset"}, &Parser::_parseUnderset);
        read({"tag"}, &Parser::_parseTag);
        read({"label"}, &Parser::_parseLabel);
        // With the names the typesetter sets as function words (sinh ... Pr): they are read as such too.
        readNamed({"sin",  "cos", "tan", "cot", "sec", "csc", "arcsin", "arccos", "arctan", "sinh", "cosh", "tanh",
                   "coth", "log", "ln",  "lg",  "exp", "det", "dim",    "gcd",    "hom",    "ker",  "Pr",   "arg"},
                  &Parser::_parseFunctionWithPossibleExponent);
        // Operator names answers use as if every document declared them.
        readNamed({"sgn", "tr", "Tr", "rank", "diag", "erf", "Var", "Cov", "deg", "lcm", "sech", "csch", "arcsec",
                   "arccsc", "arccot", "arsinh", "arcosh", "artanh"},
                  &Parser::_parseFunctionWithPossibleExponent);
        // sup and inf take their limits below, as lim does.
        readNamed({"lim",    "max",      "min",      "sup",    "inf",      "sum",    "prod",     "int",
                   "iint",   "iiint",    "oint",     "oiint",  "bigcup",   "bigcap", "bigoplus", "bigotimes",
                   "coprod", "bigsqcup", "biguplus", "bigvee", "bigwedge", "bigodot"},
                  &Parser::_parseBigOperator);
        // The argument is the letter that is shown. It becomes a function only when "(" follows,
        // otherwise it stands as a plain symbol.
        add({"Re"}, Handler::specialFunction, QString(QChar(u'\u211C')));
        add({"Im"}, Handler::specialFunction, QString(QChar(u'\u2111')));
        // Greek letters keep their names: \alpha becomes a variable called "\alpha", not the
        // character, unlike the symbols below, which are replaced by their character here.
        add({"alpha",    "beta",    "gamma",   "delta",  "epsilon", "varepsilon", "zeta",     "eta",   "theta",
             "iota",     "kappa",   "lambda",  "mu",     "nu",      "xi",         "pi",       "rho",   "sigma",
             "tau",      "upsilon", "phi",     "chi",    "psi",     "omega",      "vartheta", "varpi", "varrho",
             "varsigma", "varphi",  "Alpha",   "Beta",   "Gamma",   "Delta",      "Epsilon",  "Zeta",  "Eta",
             "Theta",    "Iota",    "Kappa",   "Lambda", "Mu",      "Nu",         "Xi",       "Pi",    "Rho",
             "Sigma",    "Tau",     "Upsilon", "Phi",    "Chi",     "Psi",        "Omega"},
            Handler::greek);

        symbol("times", u'\u00D7');
        symbol("div", u'\u00F7');
        symbol("pm", u'\u00B1');
        symbol("mp", u'\u2213');
        symbol("cdot", u'\u00B7');
        symbol("ast", u'\u2217');
        symbol("star", u'\u22C6');
        symbol("neq", u'\u2260');
        // Synonyms share a character, and the node keeps only the character, so later stages
        // cannot tell \ne from \neq.
        symbol("ne", u'\u2260');
        symbol("leq", u'\u2264');
        symbol("le", u'\u2264');
        symbol("geq", u'\u2265');
        symbol("ge", u'\u2265');
        symbol("ll", u'\u226A');
        symbol("gg", u'\u226B');
        symbol("approx", u'\u2248');
        symbol("equiv", u'\u2261');
        symbol("propto", u'\u221D');
        symbol("sim", u'\u223C');
        symbol("simeq", u'\u2243');
        symbol("cong", u'\u2245');
        symbol("parallel", u'\u2225');
        symbol("nparallel", u'\u2226');
        symbol("perp", u'\u22A5');
        symbol("subset", u'\u2282');
        symbol("supset", u'\u2283');
        symbol("subseteq", u'\u2286');
        symbol("supseteq", u'\u2287');
        symbol("subsetneq", u'\u228A');
        symbol("supsetneq", u'\u228B');
        symbol("in", u'\u2208');
        symbol("notin", u'\u2209');
        symbol("ni", u'\u220B');
        symbol("cup", u'\u222A');
        symbol("cap", u'\u2229');
        symbol("setminus", u'\u2216');
        symbol("complement", u'\u2201');
        symbol("emptyset", u'\u2205');
        symbol("varnothing", u'\u2205');
        symbol("forall", u'\u2200');
        symbol("exists", u'\u2203');
        symbol("nexists", u'\u2204');
        symbol("neg", u'\u00AC');
        symbol("lnot", u'\u00AC');
        symbol("land", u'\u2227');
        symbol("wedge", u'\u2227');
        symbol("lor", u'\u2228');
        symbol("vee", u'\u2228');
        symbol("implies", u'\u27F9');
        symbol("iff", u'\u27FA');
        symbol("to", u'\u2192');
        symbol("rightarrow", u'\u2192');
        symbol("leftarrow", u'\u2190');
        symbol("leftrightarrow", u'\u2194');
        symbol("Rightarrow", u'\u21D2');
        symbol("Leftarrow", u'\u21D0');
        symbol("Leftrightarrow", u'\u21D4');
        symbol("infty", u'\u221E');
        symbol("partial", u'\u2202');
        symbol("nabla", u'\u2207');
        symbol("hbar", u'\u210F');
        symbol("triangle", u'\u25B3');
        symbol("angle", u'\u2220');
        symbol("measuredangle", u'\u2221');
        symbol("sphericalangle", u'\u2222');
        // Used when the delimiter stands alone in a formula. After \left, \right, \middle and the
        // \big family the name is looked up in delimiterCommand instead, so a new delimiter has to
        // be entered in both tables.
        symbol("langle", u'\u27E8');
        symbol("rangle", u'\u27E9');
        symbol("lfloor", u'\u230A');
        symbol("rfloor", u'\u230B');
        symbol("lceil", u'\u2308');
        symbol("rceil", u'\u2309');
        symbol("odot", u'\u2299');
        symbol("oplus", u'\u2295');
        symbol("ominus", u'\u2296');
        symbol("otimes", u'\u2297');
        symbol("oslash", u'\u2298');
        symbol("circ", u'\u2218'); // the ring operator (f \circ g, and 90^\circ as print sets it)
        symbol("degree", u'\u00B0');
        symbol("prime", u'\u2032');
        symbol("dagger", u'\u2020');
        symbol("therefore", u'\u2234');
        symbol("because", u'\u2235');
        symbol("bullet", u'\u2022');
        symbol("diamond", u'\u25C7');
        symbol("square", u'\u25A1');
        symbol("Box", u'\u25A1');
        symbol("blacksquare", u'\u25A0');
        symbol("checkmark", u'\u2713');
        symbol("maltese", u'\u2720');
        symbol("dots", u'\u2026');
        symbol("ldots", u'\u2026');
        symbol("cdots", u'\u22EF');
        symbol("vdots", u'\u22EE');
        symbol("ddots", u'\u22F1');
        symbol("|", u'\u2016');
        symbol("mid", u'\u2223');
        symbol("top", u'\u22A4');
        symbol("ell", u'\u2113');
        symbol("mapsto", u'\u21A6');
        symbol("dotsc", u'\u2026');
        symbol("dotsb", u'\u22EF');
        symbol("geqslant", u'\u2A7E');
        symbol("leqslant", u'\u2A7D');
        symbol("rightleftharpoons", u'\u21CC');
        symbol("leftrightharpoons", u'\u21CB');
        symbol("longrightarrow", u'\u27F6');
        symbol("longleftarrow", u'\u27F5');
        symbol("longleftrightarrow", u'\u27F7');
        symbol("Longrightarrow", u'\u27F9');
        symbol("Longleftarrow", u'\u27F8');
        symbol("Longleftrightarrow", u'\u27FA');
        symbol("longmapsto", u'\u27FC');
        symbol("uparrow", u'\u2191');
        symbol("downarrow", u'\u2193');
        symbol("updownarrow", u'\u2195');
        symbol("Uparrow", u'\u21D1');
        symbol("Downarrow", u'\u21D3');
        symbol("nearrow", u'\u2197');
        symbol("searrow", u'\u2198');
        symbol("hookrightarrow", u'\u21AA');
        symbol("gets", u'\u2190');
        symbol("leadsto", u'\u219D');
        symbol("lesssim", u'\u2272');
        symbol("gtrsim", u'\u2273');
        symbol("prec", u'\u227A');
        symbol("succ", u'\u227B');
        symbol("preceq", u'\u2AAF');
        symbol("succeq", u'\u2AB0');
        symbol("asymp", u'\u224D');
        symbol("doteq", u'\u2250');
        symbol("vdash", u'\u22A2');
        symbol("models", u'\u22A8');
        symbol("mapsfrom", u'\u21A4');
        symbol("nmid", u'\u2224');
        // The negated relations answers write (a \nleq b, A \nsubseteq B).
        symbol("nleq", u'\u2270');
        symbol("nleqslant", u'\u2270');
        symbol("ngeq", u'\u2271');
        symbol("ngeqslant", u'\u2271');
        symbol("nless", u'\u226E');
        symbol("ngtr", u'\u226F');
        symbol("nsupseteq", u'\u2289');
        symbol("nsubset", u'\u2284');
        symbol("nsupset", u'\u2285');
        symbol("nsim", u'\u2241');
        symbol("ncong", u'\u2247');
        symbol("nleftarrow", u'\u219A');
        symbol("nrightarrow", u'\u219B');
        symbol("nLeftarrow", u'\u21CD');
        symbol("nRightarrow", u'\u21CF');
        symbol("nLeftrightarrow", u'\u21CE');
        symbol("nleftrightarrow", u'\u21AE');
        symbol("nvdash", u'\u22AC');
        symbol("nvDash", u'\u22AD');
        symbol("nprec", u'\u2280');
        symbol("nsucc", u'\u2281');
        symbol("leqq", u'\u2266');
        symbol("geqq", u'\u2267');
        symbol("sqsubset", u'\u228F');
        symbol("sqsupset", u'\u2290');
        symbol("sqsupseteq", u'\u2292');
        symbol("rhd", u'\u22B3');
        symbol("hookleftarrow", u'\u21A9');
        symbol("rightharpoonup", u'\u21C0');
        symbol("leftharpoondown", u'\u21BD');
        symbol("rightleftarrows", u'\u21C4');
        symbol("leftrightarrows", u'\u21C6');
        symbol("ddagger", u'\u2021');
        symbol("frown", u'\u2322'); // \overset{\frown}{AB}: an arc in school geometry
        symbol("smile", u'\u2323');
        symbol("nsubseteq", u'\u2288');
        symbol("sqsubseteq", u'\u2291');
        symbol("lhd", u'\u22B2');
        symbol("wp", u'\u2118');
        symbol("aleph", u'\u2135');
        symbol("imath", u'\u0131');
        symbol("jmath", u'\u0237');
        symbol("flat", u'\u266D');
        symbol("sharp", u'\u266F');
        symbol("natural", u'\u266E');
        symbol("clubsuit", u'\u2663');
        symbol("heartsuit", u'\u2661');
        symbol("spadesuit", u'\u2660');
        symbol("diamondsuit", u'\u2662');
        symbol("bigstar", u'\u2605');
        symbol("lozenge", u'\u25CA');
        symbol("amalg", u'\u2A3F');
        symbol("wr", u'\u2240');
        symbol("uplus", u'\u228E');
        symbol("sqcup", u'\u2294');
        symbol("sqcap", u'\u2293');
        symbol("bot", u'\u22A5');
        symbol("smallsetminus", u'\u2216');
        // Symbols of the AMS fonts answers reach for: relations, arrows, operators, letters.
        symbol("lt", u'<');
        symbol("gt", u'>');
        symbol("triangleq", u'\u225C');
        symbol("vDash", u'\u22A8');
        symbol("dashv", u'\u22A3');
        symbol("multimap", u'\u22B8');
        symbol("rightsquigarrow", u'\u21DD');
        symbol("twoheadrightarrow", u'\u21A0');
        symbol("twoheadleftarrow", u'\u219E');
        symbol("upharpoonright", u'\u21BE');
        symbol("restriction", u'\u21BE');
        symbol("Updownarrow", u'\u21D5');
        symbol("circlearrowleft", u'\u21BA');
        symbol("circlearrowright", u'\u21BB');
        symbol("curvearrowright", u'\u21B7');
        symbol("curvearrowleft", u'\u21B6');
        symbol("varpropto", u'\u221D');
        symbol("lll", u'\u22D8');
        symbol("ggg", u'\u22D9');
        symbol("dotplus", u'\u2214');
        symbol("ltimes", u'\u22C9');
        symbol("rtimes", u'\u22CA');
        symbol("intercal", u'\u22BA');
        symbol("circledast", u'\u229B');
        symbol("boxplus", u'\u229E');
        symbol("boxtimes", u'\u22A0');
        symbol("barwedge", u'\u22BC');
        symbol("veebar", u'\u22BB');
        symbol("curlyvee", u'\u22CE');
        symbol("curlywedge", u'\u22CF');
        symbol("leftthreetimes", u'\u22CB');
        symbol("rightthreetimes", u'\u22CC');
        symbol("divideontimes", u'\u22C7');
        symbol("centerdot", u'\u00B7');
        symbol("cdotp", u'\u22C5');
        symbol("hslash", u'\u210F');
        symbol("eth", u'\u00F0');
        symbol("mho", u'\u2127');
        symbol("beth", u'\u2136');
        symbol("surd", u'\u221A');
        symbol("hdots", u'\u2026');
        symbol("dotsm", u'\u22EF');
        symbol("intop", u'\u222B');
        symbol("S", u'\u00A7');
        symbol("P", u'\u00B6');
        symbol("pounds", u'\u00A3');
        symbol("yen", u'\u00A5');
        symbol("textdegree", u'\u00B0');
        // The named bars give the plain "|" here, without pairing left and right; pairs that grow
        // with their content come from \left and \right.
        symbol("lvert", u'|');
        symbol("rvert", u'|');
        symbol("vert", u'|');
        symbol("Vert", u'\u2016');
        symbol("lVert", u'\u2016');
        symbol("rVert", u'\u2016');
        symbol("lbrack", u'[');
        symbol("rbrack", u']');
        symbol("backslash", u'\\');
        // Escaped characters: the token's value is the character after the backslash, so \% is
        // found under "%" and shown as a percent sign.
        symbol("&", u'&');
        symbol("_", u'_');
        symbol("%", u'%');
        symbol("$", u'$');
        symbol("#", u'#');
        // Relations of the colon (mathtools), and more of the AMS symbols answers write.
        symbol("coloneqq", u'\u2254');
        symbol("colonequals", u'\u2254');
        symbol("eqqcolon", u'\u2255');
        symbol("equalscolon", u'\u2255');
        symbol("Coloneqq", u'\u2A74');
        symbol("vcentcolon", u':');
        symbol("impliedby", u'\u27F8');
        symbol("lessgtr", u'\u2276');
        symbol("gtrless", u'\u2277');
        symbol("lessapprox", u'\u2A85');
        symbol("gtrapprox", u'\u2A86');
        symbol("approxeq", u'\u224A');
        symbol("backsim", u'\u223D');
        symbol("eqsim", u'\u2242');
        symbol("preccurlyeq", u'\u227C');
        symbol("succcurlyeq", u'\u227D');
        symbol("Subset", u'\u22D0');
        symbol("Supset", u'\u22D1');
        symbol("subseteqq", u'\u2AC5');
        symbol("supseteqq", u'\u2AC6');
        symbol("bowtie", u'\u22C8');
        symbol("Join", u'\u22C8');
        symbol("trianglelefteq", u'\u22B4');
        symbol("trianglerighteq", u'\u22B5');
        symbol("unlhd", u'\u22B4');
        symbol("unrhd", u'\u22B5');
        symbol("vartriangleleft", u'\u22B2');
        symbol("vartriangleright", u'\u22B3');
        symbol("rightrightarrows", u'\u21C9');
        symbol("leftleftarrows", u'\u21C7');
        symbol("rightarrowtail", u'\u21A3');
        symbol("looparrowright", u'\u21AC');
        symbol("Lleftarrow", u'\u21DA');
        symbol("Rrightarrow", u'\u21DB');
        symbol("shortmid", u'\u2223');
        symbol("shortparallel", u'\u2225');
        symbol("owns", u'\u220B');
        symbol("Vdash", u'\u22A9');
        symbol("pitchfork", u'\u22D4');
        symbol("lneq", u'\u2A87');
        symbol("gneq", u'\u2A88');
        symbol("lneqq", u'\u2268');
        symbol("gneqq", u'\u2269');
        symbol("triangleleft", u'\u25C3');
        symbol("triangleright", u'\u25B9');
        symbol("bigtriangleup", u'\u25B3');
        symbol("bigtriangledown", u'\u25BD');
        symbol("boxminus", u'\u229F');
        symbol("boxdot", u'\u22A1');
        symbol("circledcirc", u'\u229A');
        symbol("Cap", u'\u22D2');
        symbol("Cup", u'\u22D3');
        symbol("triangledown", u'\u25BF');
        symbol("blacktriangle", u'\u25B4');
        symbol("blacktriangledown", u'\u25BE');
        symbol("Diamond", u'\u25CA');
        symbol("blacklozenge", u'\u29EB');
        symbol("backprime", u'\u2035');
        symbol("digamma", u'\u03DD');
        symbol("varkappa", u'\u03F0');
        symbol("gimel", u'\u2137');
        symbol("daleth", u'\u2138');
        symbol("Finv", u'\u2132');
        symbol("Game", u'\u2141');
        symbol("circledR", u'\u00AE');
        symbol("copyright", u'\u00A9');
        symbol("euro", u'\u20AC');
        symbol("iddots", u'\u22F0');
        symbol("dotsi", u'\u22EF');
        symbol("dotso", u'\u2026');
        symbol("ldotp", u'.');
        symbol("lbrace", u'{');
        symbol("rbrace", u'}');
        symbol("llbracket", u'\u27E6');
        symbol("rrbracket", u'\u27E7');
        symbol("lgroup", u'\u27EE');
        symbol("rgroup", u'\u27EF');
        symbol("ulcorner", u'\u231C');
        symbol("urcorner", u'\u231D');
        symbol("llcorner", u'\u231E');
        symbol("lrcorner", u'\u231F');
        symbol("And", u'&');
        // Punctuation, not the relation ":" (f\colon A \to B); the typesetter knows it by this name.
        t.insert(QStringLiteral("colon"), CommandEntry{Handler::symbol, QStringLiteral("\\colon")});

        // The argument is the kind handed to SpaceNode. The same kind words appear in
        // _readTextArgument and in the routines that build spacing themselves, so their spelling
        // has to agree.
        add({"quad"}, Handler::space, QStringLiteral("quad"));
        add({"qquad"}, Handler::space, QStringLiteral("qquad"));
        add({"enspace"}, Handler::space, QStringLiteral("en"));
        add({",", "thinspace"}, Handler::space, QStringLiteral("thin"));
        add({";", ":", ">", "medspace"}, Handler::space, QStringLiteral("medium"));
        add({"thickspace"}, Handler::space, QStringLiteral("thick"));
        add({" "}, Handler::space, QStringLiteral("space"));
        // _parseCommand compares this kind by its text to drop the space before \left; renaming it
        // here alone would switch that rule off without any error.
        add({"!", "negthinspace"}, Handler::space, QStringLiteral("negative"));
        add({"negmedspace"}, Handler::space, QStringLiteral("negativeMedium"));
        add({"negthickspace"}, Handler::space, QStringLiteral("negativeThick"));
        readNamed({"overline",
                   "underline",
                   "bar",
                   "hat",
                   "tilde",
                   "vec",
                   "overrightarrow",
                   "overleftarrow",
                   "underrightarrow",
                   "underleftarrow",
                   "widehat",
                   "widetilde",
                   "dot",
                   "ddot",
                   "dddot",
                   "acute",
                   "grave",
                   "breve",
                   "check",
                   "not",
                   "overbrace",
                   "underbrace",
                   "boxed",
                   "cancel",
                   "bcancel",
                   "xcancel",
                   "sout",
                   "phantom",
                   "hphantom",
                   "vphantom",
                   "mathring",
                   "overleftrightarrow",
                   "underleftrightarrow",
                   "vv",
                   "widecheck",
                   "overbracket",
                   "underbracket"},
                  &Parser::_parseDecoration);
        // One routine serves all three, but they differ in what they colour: \textcolor takes an
        // argument, \color may run on to the end of the group, and \colorbox reads text. Hence the
        // name is passed on.
        readNamed({"color", "textcolor", "colorbox"}, &Parser::_parseColor);
        readNamed({"hspace", "mspace", "kern", "mkern", "mskip", "hskip"}, &Parser::_parseExplicitSpace);
        read({"mathop"}, &Parser::_parseMathop);
        readNamed({"mathrel", "mathbin", "mathord", "mathopen", "mathclose", "mathpunct", "mathinner"},
                  &Parser::_parseMathClass);
        readNamed({"R", "N", "Z", "Q", "C"}, &Parser::_parseNumberSet);
        readNamed({"fbox", "framebox"}, &Parser::_parseFramedText);
        readNamed({"eqref", "ref"}, &Parser::_parseReference);
        readNamed({"vspace"}, &Parser::_parseIgnoredArgument);
        readNamed({"bra", "ket", "braket", "Bra", "Ket", "Braket"}, &Parser::_parseBraket);
        readNamed({"abs", "norm"}, &Parser::_parsePhysicsPair);
        readNamed({"dv", "pdv"}, &Parser::_parseDerivative);
        read({"dd"}, &Parser::_parseDifferential);
        readNamed({"qty", "pqty", "bqty", "Bqty", "vqty"}, &Parser::_parsePhysicsBracket);
        readNamed({"expval", "ev", "mel", "matrixel", "ip", "innerproduct", "ketbra", "op", "outerproduct", "dyad"},
                  &Parser::_parseDiracForm);
        readNamed({"comm", "commutator", "acomm", "anticommutator", "pb", "poissonbracket"}, &Parser::_parseCommutator);
        readNamed({"vb", "va", "vu"}, &Parser::_parseVectorShorthand);
        readNamed({"grad", "curl", "divergence", "laplacian"}, &Parser::_parseVectorOperator);
        symbol("cross", u'\u00D7');
        symbol("vdot", u'\u00B7');
        read({"eval", "evaluated"}, &Parser::_parseEvaluated);
        read({"order"}, &Parser::_parseOrder);
        read({"cancelto"}, &Parser::_parseCancelTo);
        read({"sideset"}, &Parser::_parseSideset);
        read({"ce"}, &Parser::_parseChemistry);
        read({"genfrac"}, &Parser::_parseGenfrac);
        readNamed({"SI", "si", "num", "unit"}, &Parser::_parseQuantity);
        // \right has no entry of its own: _parseLeftRight looks for it after the content and
        // consumes it.
        read({"left"}, &Parser::_parseLeftRight);
        read(
            {"text", "textrm", "textnormal", "textup", "mbox", "hbox", "textsf", "textmd", "intertext", "shortintertext"},
            &Parser::_parseText);
        read({"multicolumn"}, &Parser::_parseMulticolumn);
        read({"textit", "emph", "textsl"}, &Parser::_parseTextit);
        read({"textsc"}, &Parser::_parseText);
        // Commands that only change how much room their content claims: the content as it is.
        read({"smash", "mathclap", "mathllap", "mathrlap", "ensuremath", "clap", "llap", "rlap"}, &Parser::_parseContent);
        // Text sizes: the formula keeps its own.
        add({"tiny", "scriptsize", "footnotesize", "small", "normalsize", "large", "Large", "LARGE", "huge", "Huge"},
            Handler::nothing);
        read({"mod"}, &Parser::_parseMod);
        add({"overset", "stackrel"}, Handler::stacked);
        // The old two-letter forms are switches: in {\bf x y} both letters are bold, and the
        // effect ends with the group.
        font({"bf"}, Handler::fontSwitch, MathNodeKind::bold);
        font({"it"}, Handler::fontSwitch, MathNodeKind::mathit);
        font({"rm"}, Handler::fontSwitch, MathNodeKind::mathrm);
        font({"sf"}, Handler::fontSwitch, MathNodeKind::mathsf);
        font({"tt"}, Handler::fontSwitch, MathNodeKind::mathtt);
        font({"cal"}, Handler::fontSwitch, MathNodeKind::mathcal);
        // These are split after the third letter when they are read, which fits "lim" + "sup" and
        // "arg" + "max". A word that divides elsewhere cannot simply be added to this list.
        add({"limsup", "liminf", "argmax", "argmin"}, Handler::limitWord);
        read({"mathrm"}, &Parser::_parseMathrm);
        read({"texttt"}, &Parser::_parseTexttt);
        read({"operatorname", "operatornamewithlimits"}, &Parser::_parseOperatorname);
        read({"mathbf", "bold", "mathup"}, &Parser::_parseBold);
        read({"boldsymbol", "bm", "pmb", "mathbfit"}, &Parser::_parseBoldSymbol);
        read({"textbf"}, &Parser::_parseTextbf);
        // Unlike \cal above, this form takes one argument: in \mathcal{A} B the B is left as it
        // is.
        font({"mathcal"}, Handler::fontCommand, MathNodeKind::mathcal);
        font({"mathit", "mathnormal"}, Handler::fontSwitch, MathNodeKind::mathit);
        font({"mathbb", "mathbbm", "mathds", "Bbb"}, Handler::fontCommand, MathNodeKind::mathbb);
        font({"mathfrak", "frak"}, Handler::fontCommand, MathNodeKind::mathfrak);
        font({"mathscr"}, Handler::fontCommand, MathNodeKind::mathscr);
        font({"mathtt"}, Handler::fontCommand, MathNodeKind::mathtt);
        font({"mathsf"}, Handler::fontCommand, MathNodeKind::mathsf);
        add({"xrightarrow"}, Handler::xArrow, QStringLiteral("right"));
        add({"xleftarrow"}, Handler::xArrow, QStringLiteral("left"));
        // The kind is the command's name without its "x": \xmapsto gets "mapsto". The joined name
        // is a temporary that lives until the end of the call, which is long enough because add
        // copies it into a QString.
        for (const char *kind :
             {"leftrightarrow", "Rightarrow", "Leftarrow", "Leftrightarrow", "rightleftharpoons", "leftrightharpoons",
              "mapsto", "hookrightarrow", "hookleftarrow", "longequal", "twoheadrightarrow", "twoheadleftarrow",
              "rightharpoonup", "rightharpoondown", "leftharpoonup", "leftharpoondown"})
            add({QByteArray("x").append(kind).constData()}, Handler::xArrow, QString::fromLatin1(kind));
        read({"begin"}, &Parser::_parseEnvironment);
        read({"substack"}, &Parser::_parseSubstack);
        // The key is the character after the backslash, so this is \{ and not a plain group brace.
        // The matching \} has no entry; _parseEscapedBraces consumes it.
        read({"{"}, &Parser::_parseEscapedBraces);
        readNamed({"big", "Big", "bigg", "Bigg", "bigl", "Bigl", "biggl", "Biggl", "bigr", "Bigr", "biggr", "Biggr",
                   "bigm", "Bigm", "biggm", "Biggm"},
                  &Parser::_parseBigDelimiter);
        // Away from an operator \limits and \nolimits have nothing to act on; a display's number is left out
        // with \notag and \nonumber, and a formula here is never numbered.
        add({"limits", "nolimits", "notag", "nonumber"}, Handler::nothing);
        // Struts, fills and breaks of a page: a formula here has no room to set them in.
        add({"mathstrut", "strut", "hfill", "hfil", "noindent", "displaylimits", "allowbreak", "nobreak", "relax",
             "newline"},
            Handler::nothing);
        add({"displaystyle", "textstyle", "scriptstyle", "scriptscriptstyle"}, Handler::mathStyle);
        read({"middle"}, &Parser::_parseMiddle);
        add({"bmod"}, Handler::bmod);
        read({"pmod"}, &Parser::_parsePmod);
        return t;
    }();
    return table;
}

// The operators drawn as one large sign. Words among the big operators (\lim, \max, \min, \sup,
// \inf) are absent on purpose: _parseBigOperator takes a missing name to mean a word set as it is.
const QHash<QString, QString> &parser_detail::bigOperatorSymbols()
{
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("sum"), QStringLiteral("\u2211")},       {QStringLiteral("prod"), QStringLiteral("\u220F")},
        {QStringLiteral("int"), QStringLiteral("\u222B")},       {QStringLiteral("iint"), QStringLiteral("\u222C")},
        {QStringLiteral("iiint"), QStringLiteral("\u222D")},     {QStringLiteral("oint"), QStringLiteral("\u222E")},
        {QStringLiteral("oiint"), QStringLiteral("\u2A0C")},     {QStringLiteral("bigcup"), QStringLiteral("\u22C3")},
        {QStringLiteral("bigcap"), QStringLiteral("\u22C2")},    {QStringLiteral("bigoplus"), QStringLiteral("\u2A01")},
        {QStringLiteral("bigotimes"), QStringLiteral("\u2A02")}, {QStringLiteral("coprod"), QStringLiteral("\u2210")},
        {QStringLiteral("bigsqcup"), QStringLiteral("\u2A06")},  {QStringLiteral("biguplus"), QStringLiteral("\u2A04")},
        {QStringLiteral("bigvee"), QStringLiteral("\u22C1")},    {QStringLiteral("bigwedge"), QStringLiteral("\u22C0")},
        {QStringLiteral("bigodot"), QStringLiteral("\u2A00")},
    };
    return symbols;
}

namespace {

// Delimiter commands shared by \left/\right and the \big family (the bars also by name: \bigl\lvert x \bigr\rvert).
std::optional<QString> delimiterCommand(const QString &name)
{
    // Keyed by the name without its backslash, so "{" stands for \{ and "|" for \|, the double
    // bar, while the named \vert gives the single one.
    static const QHash<QString, QString> delimiters = {
        {QStringLiteral("langle"), QStringLiteral("\u27E8")},
        {QStringLiteral("rangle"), QStringLiteral("\u27E9")},
        {QStringLiteral("lbrace"), QStringLiteral("{")},
        {QStringLiteral("{"), QStringLiteral("{")},
        {QStringLiteral("rbrace"), QStringLiteral("}")},
        {QStringLiteral("}"), QStringLiteral("}")},
        {QStringLiteral("lfloor"), QStringLiteral("\u230A")},
        {QStringLiteral("rfloor"), QStringLiteral("\u230B")},
        {QStringLiteral("lceil"), QStringLiteral("\u2308")},
        {QStringLiteral("rceil"), QStringLiteral("\u2309")},
        {QStringLiteral("|"), QStringLiteral("\u2016")},
        {QStringLiteral("vert"), QStringLiteral("|")},
        {QStringLiteral("lvert"), QStringLiteral("|")},
        {QStringLiteral("rvert"), QStringLiteral("|")},
        {QStringLiteral("Vert"), QStringLiteral("\u2016")},
        {QStringLiteral("lVert"), QStringLiteral("\u2016")},
        {QStringLiteral("rVert"), QStringLiteral("\u2016")},
        {QStringLiteral("lbrack"), QStringLiteral("[")},
        {QStringLiteral("rbrack"), QStringLiteral("]")},
        {QStringLiteral("llbracket"), QStringLiteral("\u27E6")},
        {QStringLiteral("rrbracket"), QStringLiteral("\u27E7")},
        {QStringLiteral("lgroup"), QStringLiteral("\u27EE")},
        {QStringLiteral("rgroup"), QStringLiteral("\u27EF")},
        {QStringLiteral("uparrow"), QStringLiteral("\u2191")},
        {QStringLiteral("downarrow"), QStringLiteral("\u2193")},
        {QStringLiteral("updownarrow"), QStringLiteral("\u2195")},
        {QStringLiteral("Uparrow"), QStringLiteral("\u21D1")},
        {QStringLiteral("Downarrow"), QStringLiteral("\u21D3")},
        {QStringLiteral("backslash"), QStringLiteral("\\")},
    };
    // An unknown name gives nullopt rather than an empty string, because an empty string already
    // means "no delimiter on this side", as \left. asks for.
    const auto it = delimiters.constFind(name);
    if (it == delimiters.constEnd())
        return std::nullopt;
    return *it;
}

// Plain braces count too: directly after \left or \big a "{" is taken as the delimiter itself and
// does not open a group.
bool isDelimiterToken(TokenType type)
{
    switch (type) {
    case TokenType::leftParen:
    case TokenType::rightParen:
    case TokenType::leftBracket:
    case TokenType::rightBracket:
    case TokenType::leftBrace:
    case TokenType::rightBrace:
    case TokenType::pipe:
        return true;
    default:
        return false;
    }
}

// The node of the first of `Nodes` whose kind is `font`, around the content; \mathit's for any other.
template <class... Nodes> MathNodePtr fontNodeOf(MathNodeKind font, MathNodePtr content)
{
    // The fold tries the kinds in order and stops at the first match, since the node just made
    // converts to true. So the content is moved at most once, and without a match it is still
    // whole for the line below.
    MathNodePtr node;
    (void)((Nodes::staticKind == font && (node = makeNode<Nodes>(std::move(content)))) || ...);
    // Italic is both the answer for MathNodeKind::mathit, which is not among the listed nodes, and
    // the fallback for a kind nobody listed.
    return node ? std::move(node) : makeNode<MathitNode>(std::move(content));
}

// The node a font command or switch sets its content in.
MathNodePtr fontNode(MathNodeKind font, MathNodePtr content)
{
    // A new font kind has to join this list; the table alone is not enough, for a kind missing
    // here is set in italics without a warning.
    return fontNodeOf<BoldNode, MathrmNode, MathsfNode, MathttNode, MathcalNode, MathbbNode, MathfrakNode, MathscrNode>(
        font, std::move(content));
}

} // namespace

// Expects the cursor on a command token and consumes it before anything else. Every routine called
// from here therefore starts just behind its command, which is why some of them find their own
// name at _position - 1.
MathNodePtr Parser::_parseCommand()
{
    const QString name = _advance().value;
    const auto &table = _commandTable();
    // A name that is not in the table is no error: \foo becomes a variable named "\foo", and
    // whatever follows it, braces included, is read as ordinary formula.
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return variable(QLatin1Char('\\') + name);
    // A reference is enough, though the routines call back into this method for nested commands:
    // the table does not change once it is built.
    const CommandEntry &entry = *it;
    // The pointers are tested before the handler. An entry made by read or readNamed has exactly
    // one of them set and leaves here; the switch below is for the entries that have neither.
    if (entry.read)
        return (this->*entry.read)();
    if (entry.readNamed)
        return (this->*entry.readNamed)(name);
    using Handler = CommandEntry::Handler;
    switch (entry.handler) {
    case Handler::read:
        // Entries with this handler carry a routine and have returned above. The case keeps the
        // switch complete, and an entry without a routine would end as a variable showing its
        // name.
        break;
    case Handler::specialFunction:
        return _parseSpecialFunctionCall(entry.argument);
    case Handler::greek:
        return variable(QLatin1Char('\\') + name);
    case Handler::symbol:
        // The test looks at the name and not the character, because \bot yields the same sign and
        // must not take part in the joining.
        if (name == QLatin1String("perp")) {
            // \perp\!\!\!\perp, independence: two signs pushed into one (⫫).
            int k = _position;
            while (k < _tokens.size() && _tokens.at(k).type == TokenType::command &&
                   _tokens.at(k).value == QLatin1String("!"))
                ++k;
            // At least two \! are required: with one the signs are merely close together, so both
            // stay and the space is read as usual.
            if (k - _position >= 2 && k < _tokens.size() && _tokens.at(k).type == TokenType::command &&
                _tokens.at(k).value == QLatin1String("perp")) {
                // Steps over the \! tokens and the second \perp, which would otherwise be set
                // again behind the joined sign.
                _position = k + 1;
                return variable(QStringLiteral("\u2AEB"));
            }
        }
        return variable(entry.argument);
    case Handler::space:
        // \mathcal{N}\!\left( takes back the thin space print sets before a \left group; none is set
        // here, so the pair keeps the plain distance rather than crowding the bracket.
        if (entry.argument == QLatin1String("negative") && _checkCommand("left"))
            return emptyGroup();
        return makeNode<SpaceNode>(entry.argument);
    case Handler::fontCommand:
        return _parseFontCommand(name, entry.font);
    case Handler::xArrow:
        return _parseXArrow(entry.argument);
    case Handler::nothing:
        // An empty group and not a null pointer, so a caller can use the result as a node like any
        // other, for instance as the argument of a fraction.
        return emptyGroup();
    case Handler::mathStyle: {
        // \displaystyle x: the rest of the enclosing group in that style.
        const StyleNode::Level level = name == QLatin1String("displaystyle")  ? StyleNode::Level::display
                                       : name == QLatin1String("textstyle")   ? StyleNode::Level::text
                                       : name == QLatin1String("scriptstyle") ? StyleNode::Level::script
                                                                              : StyleNode::Level::scriptScript;
        // In {a \displaystyle b c} the node holds b and c, while a was read before and is outside
        // it.
        return makeNode<StyleNode>(level, _parseSwitchScope());
    }
    case Handler::bmod: {
        // A binary "mod" with 5 mu on each side.
        MathNodeList items;
        items.push_back(makeNode<SpaceNode>(QStringLiteral("thick")));
        items.push_back(makeNode<TextNode>(QStringLiteral("mod")));
        items.push_back(makeNode<SpaceNode>(QStringLiteral("thick")));
        return makeNode<GroupNode>(std::move(items));
    }
    case Handler::stacked:
        return _parseStacked(true);
    case Handler::limitWord: {
        // "lim sup", "arg max" with a thin space, its limit below as on \lim.
        MathNodeList words;
        // \limsup gives left(3) = "lim" and mid(3) = "sup"; \argmin gives "arg" and "min".
        words.push_back(makeNode<TextNode>(name.left(3)));
        words.push_back(makeNode<SpaceNode>(QStringLiteral("thin")));
        words.push_back(makeNode<TextNode>(name.mid(3)));
        // The words become the display of one function node, and the shared reader then takes
        // \limits and the scripts. So \limsup_{n} hangs its n under both words, not under "sup"
        // alone.
        return _parseBigOperatorBase(
            makeNode<FunctionNode>(name, emptyGroup(), false, makeNode<GroupNode>(std::move(words)), true, true));
    }
    case Handler::fontSwitch: {
        // \mathit{x} takes an argument; {\bf x} sets the rest of its group.
        MathNodePtr content = name == QLatin1String("mathit") ? _parseBracedOrAtom("Expected \"}\" after mathit content")
                                                              : _parseSwitchScope();
        return fontNode(entry.font, std::move(content));
    }
    }
    return variable(QLatin1Char('\\') + name);
}

// Reads one argument the way TeX does: a braced group, or else a single token without braces.
// \frac12 thus gives 1 and 2, and \frac{a}b gives a and b. The first message is for a token that
// cannot be an argument, the second for a group that is not closed. The method returns a node or
// fails, so callers need not test for null.
MathNodePtr Parser::_parseMacroArgument(const char *openMessage, const char *closeMessage)
{
    if (_match(TokenType::leftBrace))
        return _parseBracedContent(QString::fromLatin1(closeMessage));
    // Digit runs were cut to one digit per argument when the formula was read.
    switch (_current().type) {
    case TokenType::number:
        return _readNumber();
    case TokenType::variable:
        return variable(_advance().value);
    case TokenType::command:
        // A command brings its own arguments along: in \sqrt\frac{1}{2} the whole fraction goes
        // under the sign.
        return _parseAtom();
    case TokenType::prime:
        _advance();
        return variable(kPrime);
    case TokenType::leftParen:
    case TokenType::rightParen:
    case TokenType::leftBracket:
    case TokenType::rightBracket:
    case TokenType::pipe:
    case TokenType::plus:
    case TokenType::minus:
    case TokenType::multiply:
    case TokenType::divide:
    case TokenType::equals:
    case TokenType::lessThan:
    case TokenType::greaterThan:
    case TokenType::comma:
    case TokenType::colon:
    case TokenType::unknown:
        // One character, as TeX takes it: \sqrt(x) has "(" under the sign.
        return variable(_advance().value);
    default:
        break;
    }
    // Reached for tokens that cannot be an argument, such as "^", "_", a closing brace or the end
    // of the formula. Control must not come back from _fail, since nothing is returned after it.
    _fail(QString::fromLatin1(openMessage) + QStringLiteral(", got ") + tokenTypeText(_current().type));
}

namespace {

// \dfrac, \cfrac and \dbinom at the formula's size, \tfrac and \tbinom small, the others as the style says.
FractionNode::Size _fractionSize(const QString &name)
{
    if (name == QLatin1String("dfrac") || name == QLatin1String("cfrac") || name == QLatin1String("dbinom"))
        return FractionNode::Size::display;
    if (name == QLatin1String("tfrac") || name == QLatin1String("tbinom"))
        return FractionNode::Size::text;
    return FractionNode::Size::usual;
}

} // namespace

MathNodePtr Parser::_parseFrac()
{
    // The name has to be picked up before the arguments are read: afterwards _position - 1 is the
    // last token of whatever came before, no longer the command.
    const FractionNode::Size size = _fractionSize(_tokens.at(_position - 1).value);
    // The two parts are read in statements of their own and not inside the makeNode call, because
    // C++ leaves the order in which call arguments are evaluated open, and the denominator could
    // then be read first.
    MathNodePtr numerator = _parseMacroArgument("Expected \"{\" after \\frac", "Expected \"}\" after numerator");
    MathNodePtr denominator = _parseMacroArgument("Expected \"{\" for denominator", "Expected \"}\" after denominator");
    // The true asks for the fraction rule; \genfrac builds the same node and may pass false for a
    // stack without a line.
    return makeNode<FractionNode>(std::move(numerator), std::move(denominator), true, size);
}

MathNodePtr Parser::_parseBinom()
{
    // As in _parseFrac, the name behind the cursor decides the size and must be read before the
    // arguments move on.
    const FractionNode::Size size = _fractionSize(_tokens.at(_position - 1).value);
    MathNodePtr top = _parseMacroArgument("Expected \"{\" after \\binom", "Expected \"}\" after top");
    MathNodePtr bottom = _parseMacroArgument("Expected \"{\" for bottom", "Expected \"}\" after bottom");
    return makeNode<BinomNode>(std::move(top), std::move(bottom), size);
}

MathNodePtr Parser::_parseUnderset() { return _parseStacked(false); }

MathNodePtr Parser::_parseStacked(bool above)
{
    // \overset{!}{=}, \stackrel{def}{=}, \underset{x}{\arg\min}: the first argument over or under the
    // second, as limits are set.
    MathNodePtr script = _parseMacroArgument(above ? "Expected \"{\" after \\overset" : "Expected \"{\" after \\underset",
                                             "Expected \"}\" after the stacked text");
    MathNodePtr base =
        _parseMacroArgument("Expected \"{\" for the stacked content", "Expected \"}\" after the stacked content");
    // The true in both nodes asks for the script directly over or under the base whatever the
    // style, the same value a written \limits sets in _parseBigOperatorBase.
    if (above)
        return makeNode<SuperscriptNode>(std::move(base), std::move(script), true);
    return makeNode<SubscriptNode>(std::move(base), std::move(script), true);
}

MathNodePtr Parser::_parseSqrt()
{
    // Stays null when no bracket follows, which is how SqrtNode is told that there is no index:
    // \sqrt{x} against \sqrt[3]{x}.
    MathNodePtr index;
    if (_match(TokenType::leftBracket)) {
        index = _parseSqrtIndex();
        // Read here and not in _parseSqrtIndex, which stops before the bracket. A missing "]" is
        // an error, for the index would otherwise run on into the radicand.
        _expect(TokenType::rightBracket, QStringLiteral("Expected \"]\" after sqrt index"));
    }
    MathNodePtr radicand = _parseMacroArgument("Expected \"{\" after \\sqrt", "Expected \"}\" after radicand");
    return makeNode<SqrtNode>(std::move(index), std::move(radicand));
}

MathNodePtr Parser::_parseSqrtIndex()
{
    // The index is read like any group, up to its "]".
    ++_bracketDepth;
    // Parentheses opened outside are hidden while the index is read. In (\sqrt[3]{x}) the outer
    // "(" is still open, but it has nothing to do with what is between the brackets.
    const int parens = std::exchange(_parenDepth, 0);
    // A scope guard and not plain statements, because the sequence may throw and a caller that
    // catches the failure goes on parsing with these counters.
    const auto restore = qScopeGuard([&] {
        --_bracketDepth;
        _parenDepth = parens;
    });
    return _parseSequence(Closer::bracket);
}

QString Parser::_readRawBraced(const char *openMessage, bool restoreSpaces)
{
    // The empty hook means that every token goes into the text. The result has no outer braces,
    // and nothing in it is parsed.
    return _scanBraced(openMessage, restoreSpaces, {});
}

// Reads a braced group as text and consumes both braces. Tokens are joined by their values, inner
// braces are kept, and with restoreSpaces a gap between token positions becomes one space. The
// hook sees each token that is not a brace, together with the text so far; returning true means it
// has dealt with the token, and it may also have emptied the text or read further tokens.
QString Parser::_scanBraced(const char *openMessage, bool restoreSpaces, const BracedTokenHook &hook)
{
    // Taken before _expect moves on, because the gap after the opening brace is measured from
    // here.
    const int open = _current().pos;
    _expect(TokenType::leftBrace, QString::fromLatin1(openMessage));
    QString text;
    int depth = 1;
    // Where the previous token's last character was; a wider gap stood for white space (also right
    // after the opening brace and before the closing one: \text{if } keeps its space).
    int lastEnd = open;
    // However wide the gap, one space is added. In {a b} with "a" at 6 and "b" at 8, lastEnd is 6
    // and 8 > 7 holds; in {ab} the b is at 7 and nothing is added.
    const auto space = [&](const Token &token) {
        if (restoreSpaces && token.pos > lastEnd + 1)
            text += QLatin1Char(' ');
    };
    // Ends after the closing brace has been consumed, or at the end of the formula. In the second
    // case the text gathered so far is returned without an error.
    while (!_isAtEnd() && depth >= 1) {
        const Token &token = _advance();
        if (token.type == TokenType::leftBrace) {
            text += QLatin1Char('{');
            ++depth;
            lastEnd = token.pos;
        } else if (token.type == TokenType::rightBrace) {
            // White space before the outer closing brace belongs to the text, which keeps the
            // words of \text{if }x apart.
            if (depth == 1)
                space(token);
            // Only inner braces are written out. The outer one has depth 1 at this point and is
            // dropped, as the opening one was.
            if (depth >= 2)
                text += QLatin1Char('}');
            --depth;
            lastEnd = token.pos;
        } else {
            space(token);
            // When the hook declines, it must leave text and cursor as they were, since the
            // token's value is then appended here as usual.
            if (hook && hook(token, text)) {
                // The hook may have read on: the gap counts from the last token it took.
                const Token &last = _tokens.at(_position - 1);
                // The position of the last character taken: a plain token "ab" at 10 ends at 10 +
                // 2 - 1 = 11, while the command \quad at 10 has four letters and a backslash in
                // front and ends at 10 + 4 = 14.
                lastEnd = last.pos + int(last.value.size()) - (last.type == TokenType::command ? 0 : 1);
            } else {
                text += token.value;
                // A command's backslash is not in its value: \$5 is "$5".
                lastEnd = token.pos + int(token.value.size()) - (token.type == TokenType::command ? 0 : 1);
            }
        }
    }
    return text;
}

MathNodePtr Parser::_parseTag()
{
    // \tag*{A}: the label as written, without parentheses.
    const bool starred = _match(TokenType::multiply);
    // The label is kept as text and not parsed. White space is not restored, so \tag{A 1} is shown
    // as "A1".
    return makeNode<TagNode>(_readRawBraced("Expected \"{\" after \\tag", false), starred);
}

// The group still has to be read, or the label's letters would appear in the formula as variables.
MathNodePtr Parser::_parseLabel()
{
    // A label names the equation for references elsewhere; it shows nothing.
    _readRawBraced("Expected \"{\" after \\label", false);
    return emptyGroup();
}

// Tells whether the group at the cursor needs the formula reader or can be taken as a word. It
// only looks and does not move. {abc} gives false and {H_2O} gives true at the underscore; without
// an opening brace the answer is false.
bool Parser::_bracedHoldsMarkup() const
{
    if (!_check(TokenType::leftBrace))
        return false;
    // No depth is counted: an inner "{" already answers true, so the first "}" that is met closes
    // the group itself.
    for (qsizetype i = _position + 1; i < _tokens.size(); ++i) {
        switch (_tokens.at(i).type) {
        case TokenType::rightBrace:
        case TokenType::eof:
            return false;
        case TokenType::caret:
        case TokenType::underscore:
        case TokenType::command:
        case TokenType::leftBrace:
            return true;
        default:
            break;
        }
    }
    return false;
}

MathNodePtr Parser::_parseOperatorname()
{
    // \operatorname* takes its scripts above and below, as \lim does (and \operatornamewithlimits).
    const bool starred =
        _match(TokenType::multiply) || _tokens.at(_position - 1).value == QLatin1String("operatornamewithlimits");
    // Two ways to a name: one with markup is parsed and shown as a formula, and a plain word is
    // read as text further down. The second also takes over when the first fails.
    if (_bracedHoldsMarkup()) {
        // The name is typeset (\operatorname{sec^{-1}}, \operatorname{arg\,max}); one that does not read as
        // a formula stays one word.
        const int start = _position;
        // Taken from the tokens in advance, because parsing moves the cursor past them. The node
        // needs this plain name beside the typeset one.
        const QString name = _bracedTokenText(start);
        try {
            // Steps over the opening brace, which _bracedHoldsMarkup has just confirmed;
            // _parseBracedContent expects to start behind it.
            _advance();
            MathNodePtr display =
                makeNode<MathrmNode>(_parseBracedContent(QStringLiteral("Expected \"}\" after \\operatorname")));
            return makeNode<FunctionNode>(name, emptyGroup(), false, std::move(display), starred, true);
        } catch (const WholeFormulaFailure &) {
            // This failure concerns the formula as a whole and must reach the outer caller. Its
            // clause stands first so that the handlers below, which swallow ordinary failures,
            // cannot take it.
            throw;
        } catch (const ParseException &) {
        } catch (const NumberFormatException &) {
        }
        // Back to the opening brace, since the failed attempt may have stopped anywhere in the
        // group and the text reader expects the brace.
        _position = start;
    }
    // White space is not restored, as a formula ignores it: \operatorname{arg max} is named
    // "argmax". The null display in the node below says that the name itself is to be shown.
    const QString name = _readRawBraced("Expected \"{\" after \\operatorname", false);
    return makeNode<FunctionNode>(name, emptyGroup(), false, MathNodePtr(), starred, true);
}

// The group's text without moving the cursor; open is the index of its "{". For {sec^{-1}} it
// gives "sec^{-1}". Commands appear without their backslash, so {arg\,max} gives "arg,max".
QString Parser::_bracedTokenText(int open) const
{
    // Names are short: the first few dozen tokens say all of it, however long the group.
    QString text;
    int depth = 0;
    // The bound counts the opening brace, so at most 63 tokens are copied from a long group and
    // the text may end in the middle. It serves as a name and not for parsing.
    for (qsizetype i = open; i < _tokens.size() && i < open + 64; ++i) {
        const Token &token = _tokens.at(i);
        if (token.type == TokenType::eof)
            break;
        if (token.type == TokenType::leftBrace) {
            // The depth before the increment decides: it is 0 for the outer brace, which is left
            // out, and positive for the inner ones, which are kept.
            if (depth++ > 0)
                text += QLatin1Char('{');
        } else if (token.type == TokenType::rightBrace) {
            if (--depth == 0)
                break;
            text += QLatin1Char('}');
        } else {
            text += token.value;
        }
    }
    return text;
}

MathNodePtr Parser::_parseMathrm()
{
    // Plain letters stay one upright word; markup (\mathrm{H_2O}, \mathrm{kg\cdot m}) is typeset upright.
    if (_bracedHoldsMarkup()) {
        // Remembered so that a group that does not parse can be read again from its opening brace,
        // as text.
        const int start = _position;
        try {
            _advance();
            return makeNode<MathrmNode>(_parseBracedContent(QStringLiteral("Expected \"}\" after \\mathrm")));
        } catch (const WholeFormulaFailure &) {
            // Passed on as in _parseOperatorname: a failure of the whole formula must not be
            // turned into a text reading.
            throw;
        } catch (const ParseException &) {
        } catch (const NumberFormatException &) {
        }
        _position = start;
    }
    return _readTextArgument("Expected \"{\" after \\text", false);
}

MathNodePtr Parser::_parseText() { return _readTextArgument("Expected \"{\" after \\text", false); }

MathNodePtr Parser::_parseTexttt() { return _readTextArgument("Expected \"{\" after \\texttt", true); }

// Reads a text argument that may hold spaces and small formulas. The result is a single TextNode
// when the argument is nothing but words, even none, and otherwise a GroupNode of the pieces in
// order. _parseTextit relies on that difference.
MathNodePtr Parser::_readTextArgument(const char *openMessage, bool typewriter)
{
    // Command names with the space kind each stands for in text, in the same kind words as the
    // command table. Without this lookup, \quad would put the letters "quad" into the text.
    static const QHash<QString, QString> spaces = {
        {QStringLiteral(","), QStringLiteral("thin")},      {QStringLiteral("thinspace"), QStringLiteral("thin")},
        {QStringLiteral(":"), QStringLiteral("medium")},    {QStringLiteral(";"), QStringLiteral("medium")},
        {QStringLiteral(">"), QStringLiteral("medium")},    {QStringLiteral(" "), QStringLiteral("space")},
        {QStringLiteral("enspace"), QStringLiteral("en")},  {QStringLiteral("quad"), QStringLiteral("quad")},
        {QStringLiteral("qquad"), QStringLiteral("qquad")},
    };
    // For \text{a\,b} the hook is called on the \, token: it moves "a" into pieces and adds the
    // space. The scan then goes on with an empty text, which holds "b" at the end, so the group
    // has three parts.
    MathNodeList pieces;
    // \text{a\,b}: the space itself, not its name; \text{where $x$ is}: the formula between the dollars.
    QString text = _scanBraced(openMessage, true, [&](const Token &token, QString &before) {
        MathNodePtr piece;
        if (token.type == TokenType::command) {
            const auto kind = spaces.constFind(token.value);
            if (kind != spaces.constEnd())
                piece = makeNode<SpaceNode>(*kind);
        } else if (!typewriter && token.type == TokenType::unknown && token.value == QLatin1String("$")) {
            // An escaped \$ is a command token and never gets here, so it stays a dollar sign. In
            // typewriter text a bare "$" stays one too. When no formula can be read the result is
            // null, and the dollar is kept as typed.
            piece = _readFormulaInText();
        }
        if (!piece)
            return false;
        // Whatever came before the piece has to be stored first to keep the order. The exchange
        // empties the scanner's own text, so those words are not returned a second time at the
        // end.
        if (!before.isEmpty())
            pieces.push_back(makeNode<TextNode>(std::exchange(before, QString()), typewriter));
        pieces.push_back(std::move(piece));
        return true;
    });
    // Tested before the remaining text is added, so an empty argument still yields a node, a
    // TextNode without characters.
    if (pieces.empty())
        return makeNode<TextNode>(text, typewriter);
    if (!text.isEmpty())
        pieces.push_back(makeNode<TextNode>(text, typewriter));
    return makeNode<GroupNode>(std::move(pieces));
}

// Called with the cursor just behind the opening "$". On success it returns the formula and leaves
// the cursor behind the closing "$". In the other cases it returns null with the cursor where it
// was, which the hook in _readTextArgument needs to keep the dollar as text.
MathNodePtr Parser::_readFormulaInText()
{
    // After a "$" inside a text: up to the next "$" of the same group, when the braces between balance.
    int depth = 0;
    qsizetype close = _position;
    for (; close < _tokens.size(); ++close) {
        const Token &token = _tokens.at(close);
        // In \text{costs $5} the search meets the group's own "}" at depth 0, the count falls
        // below zero, and the dollar is an ordinary one. The decrement runs for closing braces
        // only, because the type is tested first.
        if (token.type == TokenType::eof || (token.type == TokenType::rightBrace && --depth < 0))
            return {};
        if (token.type == TokenType::leftBrace)
            ++depth;
        else if (depth == 0 && token.type == TokenType::unknown && token.value == QLatin1String("$"))
            break;
    }
    if (close == _position)
        return {}; // "$$": two dollar signs, as typed
    // The closing dollar stands in for the end while the formula is read, so nothing reads past it.
    const SavedState saved = _save();
    const Token dollar = _tokens.at(close);
    // From here until the guard runs, the token list is altered. The guard must exist before
    // anything that can throw, or the formula would stay cut off at this place for later reading.
    _tokens[close] = Token{TokenType::eof, QString(), dollar.pos};
    const auto restore = qScopeGuard([&] { _tokens[close] = dollar; });
    // The text may itself stand in a table. Its formula is read as one outside any cell or row,
    // and the guard below brings the outer state back even when the reading fails.
    const bool inCell = std::exchange(_inCell, false);
    const bool inArrayRows = std::exchange(_inArrayRows, false);
    const auto restoreScope = qScopeGuard([&] {
        _inCell = inCell;
        _inArrayRows = inArrayRows;
    });
    MathNodePtr formula;
    try {
        // Stops at the end token placed at the closing dollar.
        formula = _parseSequence(Closer::end);
    } catch (const WholeFormulaFailure &) {
        throw;
    } catch (const ParseException &) {
    } catch (const NumberFormatException &) {
    }
    // Both tests are needed: formula is null after a failure, and a reading that stopped short of
    // the dollar would lose the tokens in between. Either way the saved state comes back and the
    // dollar counts as text.
    if (!formula || _position != close) {
        _restore(saved);
        return {};
    }
    // Past the closing dollar, so that _scanBraced continues with the token behind it and measures
    // the next gap from there.
    _position = int(close) + 1;
    return formula;
}

MathNodePtr Parser::_parseTextit()
{
    MathNodePtr text = _readTextArgument("Expected \"{\" after \\textit", false);
    // Plain words get the italic flag on a TextNode and remain text. When spaces or formulas split
    // the argument into a group, the whole group is wrapped in an italic node instead.
    if (const auto *plain = text->as<TextNode>())
        return makeNode<TextNode>(plain->text, false, true);
    return makeNode<MathitNode>(std::move(text));
}

MathNodePtr Parser::_parseMod()
{
    // "mod n" a quad after what it qualifies, with 6 mu before n.
    MathNodeList items;
    items.push_back(makeNode<SpaceNode>(QStringLiteral("quad")));
    items.push_back(makeNode<TextNode>(QStringLiteral("mod")));
    // Two thin spaces of 3 mu each make the 6 mu.
    items.push_back(makeNode<SpaceNode>(QStringLiteral("thin")));
    items.push_back(makeNode<SpaceNode>(QStringLiteral("thin")));
    items.push_back(_parseMacroArgument("Expected \"{\" after \\mod", "Expected \"}\" after \\mod argument"));
    return makeNode<GroupNode>(std::move(items));
}

// The reach of a command without braces of its own, from the cursor to where the enclosing group
// ends. \displaystyle, the font switches and \color share it, so a change to this scope changes
// all of them.
MathNodePtr Parser::_parseSwitchScope() { return _parseSequence(Closer::switchScope); }

MathNodePtr Parser::_parseMiddle()
{
    const QString delimiter = _parseDelimiter();
    // Reported to the innermost open \left ... \right, which starts the count at zero and reads it
    // when it closes. It is raised after the delimiter was read, so a failure leaves it unchanged.
    ++_middles;
    // A pair with only its left side and no content. Level 0 sets it apart from the \big family,
    // whose levels run from 1 to 4.
    return makeNode<DelimiterNode>(delimiter, QString(), emptyGroup(), 0);
}

MathNodePtr Parser::_parsePmod()
{
    // "(mod n)" a quad after what it qualifies, with 6 mu between "mod" and n.
    MathNodePtr argument = _parseMacroArgument("Expected \"{\" after \\pmod", "Expected \"}\" after \\pmod argument");
    // The word, the space and the argument are grouped so that all of them stand between the
    // parentheses built below; the quad stays outside.
    MathNodeList inner;
    inner.push_back(makeNode<TextNode>(QStringLiteral("mod")));
    inner.push_back(makeNode<SpaceNode>(QStringLiteral("thin")));
    inner.push_back(makeNode<SpaceNode>(QStringLiteral("thin")));
    inner.push_back(std::move(argument));
    MathNodeList outer;
    outer.push_back(makeNode<SpaceNode>(QStringLiteral("quad")));
    outer.push_back(
        makeNode<DelimiterNode>(QStringLiteral("("), QStringLiteral(")"), makeNode<GroupNode>(std::move(inner))));
    return makeNode<GroupNode>(std::move(outer));
}

MathNodePtr Parser::_parseFunctionWithPossibleExponent(const QString &name)
{
    // Scripts on the name in either order: \log_2^3, \ln^2_x.
    MathNodePtr sub;
    MathNodePtr sup;
    while (_check(TokenType::underscore) || _check(TokenType::caret)) {
        // The token that was just consumed picks the slot, so both orders work. A later script of
        // the same kind replaces the earlier one.
        MathNodePtr &slot = _advance().type == TokenType::underscore ? sub : sup;
        slot = _parseAtom();
    }
    MathNodePtr argument;
    bool hasParentheses = false;
    // _failedAtoms is indexed by token position. A "(" marked there is not tried again as the
    // function's bracket; it goes to the branch below and is read there as an atom.
    if (_check(TokenType::leftParen) && !_failedAtoms[size_t(_position)]) {
        _advance();
        argument = _parseParenthesisedArgument();
        hasParentheses = true;
    } else {
        if (_match(TokenType::leftBrace)) {
            argument = _parseBracedContent(QStringLiteral("Expected \"}\" after function argument"));
        } else if (_endsEnclosing(_current()) || _check(TokenType::comma) || _check(TokenType::equals) ||
                   _check(TokenType::lessThan) || _check(TokenType::greaterThan)) {
            argument = emptyGroup(); // a lone \ln, or \ln = \log_e
        } else {
            argument = _parseAtom();
        }
        // A script written after the argument is the argument's: \sin x^2 is the sine of x squared,
        // while \sin^2 x keeps its script on the name.
        Scripts scripts;
        // Done only without parentheses. In \sin(x)^2 the script is not taken here and is left to
        // whoever called.
        _readScripts(scripts);
        argument = _attachScripts(std::move(argument), std::move(scripts));
    }
    // The scripts join the name inside the function node, so \tan^{-1}(x) reads as a name with an
    // exponent, then the bracket. Wrapping the finished node, as is done below, would put the
    // exponent behind the closing parenthesis.
    if (hasParentheses && (sub || sup)) {
        // \tan^{-1}(x), \log_b(xy): the scripts stand on the name, before the bracket.
        Scripts scripts{std::move(sub), std::move(sup)};
        return makeNode<FunctionNode>(name, std::move(argument), true,
                                      _attachScripts(makeNode<TextNode>(name), std::move(scripts)));
    }
    // Without parentheses the finished node is wrapped: \log_2 x becomes a subscript node around
    // the function with its argument. With both scripts the subscript node is the inner one,
    // whichever was written first.
    MathNodePtr node = makeNode<FunctionNode>(name, std::move(argument), hasParentheses);
    if (sub)
        node = makeNode<SubscriptNode>(std::move(node), std::move(sub));
    if (sup)
        node = makeNode<SuperscriptNode>(std::move(node), std::move(sup));
    return node;
}

MathNodePtr Parser::_parseBigOperator(const QString &name)
{
    // \sum is found and becomes the sign itself. \lim is not, so it becomes a function node that
    // shows its name and is marked to take its scripts as limits.
    const auto &symbols = bigOperatorSymbols();
    const auto symbol = symbols.constFind(name);
    return _parseBigOperatorBase(symbol != symbols.constEnd()
                                     ? variable(*symbol)
                                     : makeNode<FunctionNode>(name, emptyGroup(), false, MathNodePtr(), true));
}

// Adds \limits or \nolimits and the scripts to an operator that was already read, be it a sign, a
// word such as "lim" or the split words of \limsup. At most one of the two commands is taken, and
// it must stand before the scripts.
MathNodePtr Parser::_parseBigOperatorBase(MathNodePtr base)
{
    // Three states: true and false for a written \limits or \nolimits, and unset when neither was
    // written, so that the node does not claim a choice the source never made.
    std::optional<bool> limits;
    if (_checkCommand("limits")) {
        _advance();
        limits = true;
    } else if (_checkCommand("nolimits")) {
        _advance();
        limits = false;
    }
    MathNodePtr sub;
    MathNodePtr sup;
    while (_check(TokenType::underscore) || _check(TokenType::caret)) {
        // The first of each script wins; a repeated marker is dropped and what follows stays.
        MathNodePtr &slot = _advance().type == TokenType::underscore ? sub : sup;
        if (!slot)
            slot = _parseAtom();
    }
    // \sum_{i=1}^n gets one node with both scripts and not two nested ones, so the limits are
    // handled together.
    if (sub && sup)
        return makeNode<SubSuperscriptNode>(std::move(base), std::move(sub), std::move(sup), limits);
    if (sub)
        return makeNode<SubscriptNode>(std::move(base), std::move(sub), limits);
    if (sup)
        return makeNode<SuperscriptNode>(std::move(base), std::move(sup), limits);
    // Without scripts there is nothing to place, and a written \limits leaves no trace in the
    // result.
    return base;
}

// Unlike \sin, these symbols take no argument without a bracket: in \Re z the z is left for the
// caller, while \Re(z) becomes one function node.
MathNodePtr Parser::_parseSpecialFunctionCall(const QString &symbol)
{
    if (!_check(TokenType::leftParen) || _failedAtoms[size_t(_position)])
        return variable(symbol);
    _advance();
    MathNodePtr argument = _parseParenthesisedArgument();
    return makeNode<FunctionNode>(symbol, std::move(argument), true);
}

// The looser counterpart of _parseMacroArgument: without a brace it hands over to _parseAtom and
// not to a fixed list of tokens, which is why it needs no message for a missing opening brace.
MathNodePtr Parser::_parseBracedOrAtom(const char *closingMessage)
{
    if (!_match(TokenType::leftBrace))
        return _parseAtom();
    return _parseBracedContent(QString::fromLatin1(closingMessage));
}

MathNodePtr Parser::_parseContent()
{
    // \smash[b]{…}: the side it names changes nothing here.
    if (_match(TokenType::leftBracket)) {
        // Skips the option up to its bracket. The end test keeps the loop finite when the "]"
        // never comes.
        while (!_check(TokenType::rightBracket) && !_isAtEnd())
            _advance();
        _match(TokenType::rightBracket);
    }
    return _parseBracedOrAtom("Expected \"}\"");
}

MathNodePtr Parser::_parseDecoration(const QString &kind)
{
    // Other packages' names for the same marks: \vv (esvect), \widecheck, the bracket forms of the braces.
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("vv"), QStringLiteral("overrightarrow")},
        {QStringLiteral("widecheck"), QStringLiteral("check")},
        {QStringLiteral("overbracket"), QStringLiteral("overbrace")},
        {QStringLiteral("underbracket"), QStringLiteral("underbrace")},
    };
    // Names without an alias pass through unchanged, since the second argument of value() is the
    // default: "vv" becomes "overrightarrow" and "hat" stays "hat".
    return makeNode<DecorationNode>(aliases.value(kind, kind),
                                    _parseBracedOrAtom("Expected \"}\" after decoration content"));
}

MathNodePtr Parser::_parseBold() { return makeNode<BoldNode>(_parseBracedOrAtom("Expected \"}\" after bold content")); }

MathNodePtr Parser::_parseBoldSymbol()
{
    return makeNode<BoldNode>(_parseBracedOrAtom("Expected \"}\" after bold content"), true);
}

MathNodePtr Parser::_parseTextbf()
{
    // Words in bold keep their spaces and punctuation (\textbf{Step 1:}); one letter or markup is a formula.
    const auto closesAt = [&](int offset) {
        // The offset counts from the opening brace under the cursor, and the bound keeps the look
        // ahead inside the token list.
        return _position + offset < _tokens.size() && _tokens.at(_position + offset).type == TokenType::rightBrace;
    };
    // A closing brace at offset 1 means an empty group, at offset 2 a group of one token such as
    // {x}. Those, groups with markup and arguments without braces go to the formula reader; the
    // rest is read as text.
    if (!_check(TokenType::leftBrace) || _bracedHoldsMarkup() || closesAt(1) || closesAt(2))
        return _parseBold();
    return makeNode<BoldNode>(_readTextArgument("Expected \"{\" after \\textbf", false));
}
MathNodePtr Parser::_parseFontCommand(const QString &name, MathNodeKind font)
{
    // Kept in a named variable because constData() points into it, and the pointer must stay valid
    // until the argument has been read.
    const QByteArray closing = "Expected \"}\" after " + name.toLatin1() + " content";
    return fontNode(font, _parseBracedOrAtom(closing.constData()));
}

// The optional label in brackets comes first in the source and goes below the arrow, the braced
// one above: \xrightarrow[x]{y} has y on top. Without brackets below stays null.
MathNodePtr Parser::_parseXArrow(const QString &direction)
{
    MathNodePtr below;
    if (_match(TokenType::leftBracket)) {
        // "]" ends the label, as inside a tried bracket group.
        ++_bracketDepth;
        // Bound to this block, so the bracket depth is back to its old value before the braced
        // label is read.
        const auto restore = qScopeGuard([this] { --_bracketDepth; });
        below = _parseSequence(Closer::bracket);
        _expect(TokenType::rightBracket, QStringLiteral("Expected \"]\" after xarrow subscript"));
    }
    // Only two kinds are stored without their ending. "right" needs "arrow" added to give back
    // \xrightarrow in the message, while "mapsto" already yields \xmapsto.
    const bool plain = direction == QLatin1String("right") || direction == QLatin1String("left");
    _expect(TokenType::leftBrace,
            QStringLiteral("Expected \"{\" after \\x") + direction + (plain ? QStringLiteral("arrow") : QString()));
    MathNodePtr above = _parseBracedContent(QStringLiteral("Expected \"}\" after xarrow label"));
    return makeNode<XArrowNode>(direction, std::move(above), std::move(below));
}

// Reads a pair of growing delimiters with everything between them. The saved counters belong to
// the surroundings, and all of them start at zero inside, so the pair is read as if it stood
// alone.
MathNodePtr Parser::_parseLeftRight()
{
    const QString left = _parseDelimiter();
    // Counts the \middle of this pair only: an inner pair counts its own.
    const int outerMiddles = std::exchange(_middles, 0);
    const auto restore = qScopeGuard([this, outerMiddles] { _middles = outerMiddles; });
    // In [ \left( a \right) ] the outer "[" is still being counted. Without the reset, its depth
    // would stay in force for the content of the inner pair.
    const int brackets = std::exchange(_bracketDepth, 0);
    const int parens = std::exchange(_parenDepth, 0);
    const int escaped = std::exchange(_escapedBraces, 0);
    // Runs on failure as well, so a caller that catches the exception and tries another reading
    // finds its own depths again.
    const auto depths = qScopeGuard([&] {
        _bracketDepth = brackets;
        _parenDepth = parens;
        _escapedBraces = escaped;
    });
    MathNodePtr content = _parseSequence(Closer::right, false);
    // The sequence stops without consuming \right. If something else ended it, the pair is
    // incomplete and the formula fails here.
    if (!_checkCommand("right"))
        _fail(QStringLiteral("Expected \\right"));
    _advance();
    const QString right = _parseDelimiter();
    // The middle count is read while the node is built, before the guards run and bring back the
    // outer pair's count.
    return makeNode<DelimiterNode>(left, right, std::move(content), std::nullopt, _middles > 0, true);
}

// Returns the delimiter's text and consumes it. An empty string is a valid answer and means that
// nothing is drawn on that side; anything that is not a delimiter fails.
QString Parser::_parseDelimiter()
{
    const Token &token = _current();
    if (isDelimiterToken(token.type))
        return _advance().value;
    if (token.type == TokenType::command) {
        if (const std::optional<QString> delimiter = delimiterCommand(token.value)) {
            _advance();
            return *delimiter;
        }
    }
    // Tested by value, so it does not matter which token type the dot was given. \left. x \right|
    // thus has a bar on the right only.
    if (!_isAtEnd() && token.value == QLatin1String(".")) {
        _advance();
        return QString();
    }
    if (token.type == TokenType::divide)
        return _advance().value;
    _fail(QStringLiteral("Expected delimiter after \\left or \\right"));
}

MathNodePtr Parser::_parseSubstack()
{
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\substack"));
    MathNodeList lines;
    MathNodeList line;
    // Closes the line collected so far: an empty one becomes an empty group, so the row is kept, a
    // single node is stored as it is, and several are grouped.
    const auto endLine = [&lines, &line] {
        if (line.empty())
            lines.push_back(emptyGroup());
        else if (line.size() == 1)
            lines.push_back(std::move(line.front()));
        else
            lines.push_back(makeNode<GroupNode>(std::move(line)));
        // A list that was moved from is valid, but its contents are unspecified; clear() makes it
        // certain that the next line starts empty.
        line.clear();
    };
    while (!_check(TokenType::rightBrace) && !_isAtEnd()) {
        if (_match(TokenType::backslashBackslash)) {
            endLine();
            continue;
        }
        // _parseAtom may return without taking a token. The loop would then stay on the same token
        // for good, so the token is taken as typed instead.
        const int before = _position;
        MathNodePtr atom = _parseAtom();
        line.push_back(_position == before ? _typedToken() : std::move(atom));
    }
    if (!line.empty())
        endLine();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after \\substack content"));
    return makeNode<SubstackNode>(std::move(lines));
}

MathNodePtr Parser::_parseEscapedBraces()
{
    // Tells the readers below that a \} closes something. It is raised and not reset, while
    // brackets and parentheses from outside are hidden until the braces are closed.
    ++_escapedBraces;
    const int brackets = std::exchange(_bracketDepth, 0);
    const int parens = std::exchange(_parenDepth, 0);
    const auto restore = qScopeGuard([&] {
        --_escapedBraces;
        _bracketDepth = brackets;
        _parenDepth = parens;
    });
    MathNodePtr content = _parseSequence(Closer::escapedBrace);
    // The closing \} is a command token whose name is "}", not a closing brace token.
    if (!_checkCommand("}"))
        _fail(QStringLiteral("Expected \\}"));
    _advance();
    return makeNode<DelimiterNode>(QStringLiteral("{"), QStringLiteral("}"), std::move(content));
}

// The name carries the size at its start and the side at its end: \Biggr gives level 4 with the
// delimiter on the right, \bigl level 1 with it on the left.
MathNodePtr Parser::_parseBigDelimiter(const QString &name)
{
    int level = 1;
    // The longer prefixes must be tested first, because "Bigg" also starts with "Big". The
    // comparison respects case: \Big is level 2 and \bigg level 3.
    if (name.startsWith(QLatin1String("Bigg")))
        level = 4;
    else if (name.startsWith(QLatin1String("bigg")))
        level = 3;
    else if (name.startsWith(QLatin1String("Big")))
        level = 2;
    const QString character = _parseBigDelimiterChar();
    // Only the names in "r" put the sign on the right side of the empty pair. The plain, "l" and
    // "m" forms share the left.
    if (name.endsWith(QLatin1Char('r')))
        return makeNode<DelimiterNode>(QString(), character, emptyGroup(), level);
    return makeNode<DelimiterNode>(character, QString(), emptyGroup(), level);
}

QString Parser::_parseBigDelimiterChar()
{
    if (_isAtEnd())
        _fail(QStringLiteral("Expected delimiter after \\big command"));
    const Token &token = _current();
    if (isDelimiterToken(token.type))
        return _advance().value;
    if (token.type == TokenType::command) {
        if (const std::optional<QString> delimiter = delimiterCommand(token.value)) {
            _advance();
            return *delimiter;
        }
    }
    _fail(QStringLiteral("Expected delimiter after \\big command, got ") + tokenTypeText(token.type));
}

MathNodePtr Parser::_parseColor(const QString &name)
{
    // Where the reading returns when no colour follows, so that a skipped bracket is shown as
    // typed and not lost.
    const int start = _position;
    if (_match(TokenType::leftBracket)) {
        // \color[rgb]{...}: the model is not read; the content is set in the text colour.
        while (!_isAtEnd() && !_check(TokenType::rightBracket))
            _advance();
        _match(TokenType::rightBracket);
    }
    if (!_check(TokenType::leftBrace)) {
        _position = start;
        return variable(QLatin1Char('\\') + name);
    }
    // Taken as text and not checked here, with white space dropped.
    const QString color = _readRawBraced("Expected \"{\" after \\color", false).trimmed();
    if (name == QLatin1String("colorbox")) {
        // Its argument is text, as \text's is (\colorbox{yellow}{$x = 5$}).
        if (!_check(TokenType::leftBrace))
            return makeNode<ColorNode>(color, emptyGroup(), true);
        return makeNode<ColorNode>(color, _readTextArgument("Expected \"{\" after \\colorbox", false), true);
    }
    // After the colour, a brace opens the coloured argument: \color{red}{x} y colours x alone.
    // Without one, \color{red} x y colours the rest of the group, while \textcolor takes the next
    // atom.
    if (name == QLatin1String("textcolor") || _check(TokenType::leftBrace))
        return makeNode<ColorNode>(color, _parseBracedOrAtom("Expected \"}\" after the coloured content"));
    return makeNode<ColorNode>(color, _parseSwitchScope());
}

// Turns "18mu" or "-6 mu" into em, here 1.0 and about -0.33. The result is nullopt when the text
// has no known unit or no clean number before it. Values are held between -20 and 40: "100cm"
// would be 284.5 and is returned as 40.
std::optional<double> parser_detail::dimensionInEm(const QString &text)
{
    // The factors take 1 em as 10 pt: pt is 0.1 and an inch, 72.27 pt, is 7.227. Every unit has
    // two letters, which the cut below depends on.
    static const QHash<QString, double> units = {
        {QStringLiteral("em"), 1.0},    {QStringLiteral("ex"), 0.431},  {QStringLiteral("mu"), 1.0 / 18},
        {QStringLiteral("pt"), 0.1},    {QStringLiteral("pc"), 1.2},    {QStringLiteral("in"), 7.227},
        {QStringLiteral("cm"), 2.845},  {QStringLiteral("mm"), 0.2845}, {QStringLiteral("bp"), 0.1004},
        {QStringLiteral("px"), 0.0753}, {QStringLiteral("dd"), 0.107},  {QStringLiteral("sp"), 0.1 / 65536},
    };
    // Inner spaces go as well, so "1 em" and "1em" are alike. The shortest usable text then has
    // three characters, a digit and a unit.
    const QString compact = text.simplified().remove(QLatin1Char(' '));
    if (compact.size() < 3)
        return std::nullopt;
    const auto unit = units.constFind(compact.right(2));
    if (unit == units.constEnd())
        return std::nullopt;
    bool ok = false;
    const double value = compact.left(compact.size() - 2).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // A width past the page is a slip; it is kept within bounds a line can show.
    return std::clamp(value * *unit, -20.0, 40.0);
}

MathNodePtr Parser::_parseExplicitSpace(const QString &name)
{
    const int start = _position;
    QString text;
    if (name == QLatin1String("hspace") || name == QLatin1String("mspace")) {
        _match(TokenType::multiply); // \hspace*
        if (_check(TokenType::leftBrace))
            text = _readRawBraced("Expected \"{\" after \\hspace", false);
    } else {
        // \kern1em, \mkern-6mu, \mskip 5mu: a sign, a number and the unit's two letters.
        if (_check(TokenType::minus) || _check(TokenType::plus))
            text += _advance().value;
        if (_check(TokenType::number)) {
            text += _advance().value;
            // Stops after two tokens, so in \kern1em x the x that follows the unit is not
            // swallowed.
            for (int i = 0; i < 2 && _check(TokenType::variable); ++i)
                text += _advance().value;
        }
    }
    // The text is still empty when no brace or number was found. It is too short for a dimension,
    // so that case takes the same way back as a unit nobody knows.
    const std::optional<double> width = dimensionInEm(text);
    if (!width) {
        // A width that cannot be read: the command as typed, and what follows it read as usual.
        _position = start;
        return variable(QLatin1Char('\\') + name);
    }
    return makeNode<SpaceNode>(QStringLiteral("explicit"), *width);
}

MathNodePtr Parser::_parseMathop()
{
    // \mathop{\mathrm{argmax}}_\theta: the content is one operator, its limits below as \lim's are.
    MathNodePtr content = _parseBracedOrAtom("Expected \"}\" after \\mathop content");
    // The scripts are not read here. The node is only marked to take them as limits, and they are
    // attached by whoever reads on behind it.
    return makeNode<FunctionNode>(QStringLiteral("mathop"), emptyGroup(), false, std::move(content), true, true);
}

MathNodePtr Parser::_parseMathClass(const QString &name)
{
    // \mathrel{\sim}, \mathbin{\#}: the content with the room of a relation or an operator; the other
    // classes add none.
    MathNodePtr content = _parseBracedOrAtom("Expected \"}\" after the content");
    const bool relation = name == QLatin1String("mathrel");
    if (!relation && name != QLatin1String("mathbin"))
        return content;
    // Only a lone symbol can have spacing of its own; for a larger content this is null. The name
    // is copied before the content is moved into the list below.
    const auto *symbol = content->as<VariableNode>();
    const QString c = symbol ? symbol->name : QString();
    // A symbol that already has the spacing of the class is returned as it is; adding the spaces
    // around it would make the gap twice as wide.
    if (relation ? math_symbols::isRelation(c) : math_symbols::isBinaryOperator(c))
        return content;
    const QString room = relation ? QStringLiteral("thick") : QStringLiteral("medium");
    MathNodeList items;
    items.push_back(makeNode<SpaceNode>(room));
    items.push_back(std::move(content));
    items.push_back(makeNode<SpaceNode>(room));
    return makeNode<GroupNode>(std::move(items));
}

MathNodePtr Parser::_parseMulticolumn()
{
    // \multicolumn{2}{c}{text}: the cell's content, in the column it starts in.
    _readRawBraced("Expected \"{\" after \\multicolumn", false);
    // The first group read was the number of columns, this one the alignment. Neither is used, but
    // both must be consumed, or they would be taken for the cell.
    _readRawBraced("Expected \"{\" after \\multicolumn", false);
    return _parseBracedOrAtom("Expected \"}\" after the cell");
}

MathNodePtr Parser::_parseNumberSet(const QString &name)
{
    // \R, \N, \Z, \Q, \C: the double-struck letters answers mean by them.
    return makeNode<MathbbNode>(variable(name));
}

MathNodePtr Parser::_parseFramedText(const QString &name)
{
    // \fbox{text}: a frame around a text argument, as \boxed frames a formula.
    return makeNode<DecorationNode>(QStringLiteral("boxed"),
                                    _readTextArgument(name == QLatin1String("fbox") ? "Expected \"{\" after \\fbox"
                                                                                    : "Expected \"{\" after \\framebox",
                                                      false));
}

MathNodePtr Parser::_parseReference(const QString &name)
{
    // \eqref{eq:1}: the label stands for its number, which only the document knows.
    const QString label = _readRawBraced("Expected \"{\" after \\ref", false);
    // \eqref{eq:1} shows "(eq:1)" and \ref{eq:1} shows "eq:1".
    return makeNode<TextNode>(name == QLatin1String("eqref") ? QLatin1Char('(') + label + QLatin1Char(')') : label);
}

MathNodePtr Parser::_parseIgnoredArgument(const QString &name)
{
    // \vspace{4pt}: vertical room between lines of a page, none inside one formula.
    _match(TokenType::multiply);
    if (!_check(TokenType::leftBrace))
        return variable(QLatin1Char('\\') + name);
    _readRawBraced("Expected \"{\"", false);
    return emptyGroup();
}

MathNodePtr Parser::_parseBraket(const QString &name)
{
    // Dirac's brackets: \ket{\psi} is |ψ⟩, \bra{\phi} ⟨φ|, \braket{\phi|\psi} and \braket{\phi}{\psi} ⟨φ|ψ⟩.
    MathNodePtr content = _parseBracedOrAtom("Expected \"}\" after the bracket content");
    // Upper and lower case forms share the same delimiters and differ only in the flag passed on
    // at the end, which is read from name because kind has lost the case.
    const QString kind = name.toLower();
    // Only \braket takes a second group, and the bar is put between the two. With one group the
    // bar is whatever the content holds, and a brace after \ket{a} is left alone.
    if (kind == QLatin1String("braket") && _check(TokenType::leftBrace)) {
        _advance();
        MathNodeList items;
        items.push_back(std::move(content));
        items.push_back(variable(QStringLiteral("|")));
        items.push_back(_parseBracedContent(QStringLiteral("Expected \"}\" after the bracket content")));
        content = makeNode<GroupNode>(std::move(items));
    }
    // The defaults are the two angle brackets of \braket. \ket replaces the left one by a bar, and
    // \bra the right one.
    const QString left = kind == QLatin1String("ket") ? QStringLiteral("|") : QStringLiteral("\u27E8");
    const QString right = kind == QLatin1String("bra") ? QStringLiteral("|") : QStringLiteral("\u27E9");
    return _pairAround(left, right, std::move(content), name.front().isUpper());
}

MathNodePtr Parser::_parseGenfrac()
{
    // \genfrac{(}{)}{0pt}{}{n}{k}: the delimiters, the rule's thickness (0 drops it), a style, then the parts.
    const QString left = _readRawBraced("Expected \"{\" after \\genfrac", false).trimmed();
    const QString right = _readRawBraced("Expected \"{\" after \\genfrac", false).trimmed();
    const QString thickness = _readRawBraced("Expected \"{\" after \\genfrac", false);
    // The style argument is read and dropped, so that the next group is the numerator.
    _readRawBraced("Expected \"{\" after \\genfrac", false);
    MathNodePtr top = _parseMacroArgument("Expected \"{\" after \\genfrac", "Expected \"}\" after numerator");
    MathNodePtr bottom = _parseMacroArgument("Expected \"{\" for denominator", "Expected \"}\" after denominator");
    const std::optional<double> rule = dimensionInEm(thickness);
    // An empty or unreadable thickness keeps the rule, as the usual fraction has one. "0pt" gives
    // exactly 0 and drops it; any other width draws it without its thickness being passed on.
    MathNodePtr fraction = makeNode<FractionNode>(std::move(top), std::move(bottom), !rule || *rule != 0);
    const auto delimiter = [](const QString &written) {
        const std::optional<QString> named =
            written.startsWith(QLatin1Char('\\')) ? delimiterCommand(written.mid(1)) : std::nullopt;
        return named ? *named : written == QLatin1String(".") ? QString() : written.left(1);
    };
    // With both delimiter groups empty, the bare fraction is returned. With one of them filled,
    // the pair is built and its other side stays empty.
    if (left.isEmpty() && right.isEmpty())
        return fraction;
    return makeNode<DelimiterNode>(delimiter(left), delimiter(right), std::move(fraction));
}

// The source text between the braces exactly as typed, white space and backslashes included, which
// the token values no longer have. Without a complete group at the cursor it returns nullopt and
// nothing moves.
std::optional<QString> Parser::_rawGroupSource()
{
    if (!_check(TokenType::leftBrace))
        return std::nullopt;
    int depth = 0;
    for (qsizetype i = _position; i < _tokens.size(); ++i) {
        const Token &token = _tokens.at(i);
        if (token.type == TokenType::eof)
            return std::nullopt;
        if (token.type == TokenType::leftBrace) {
            ++depth;
        } else if (token.type == TokenType::rightBrace && --depth == 0) {
            // Token positions index _input, so with "{" at 3 and its "}" at 8 the text is the 4
            // characters from 4 on. The opening position must be read before the cursor is moved.
            const int open = _current().pos;
            _position = int(i) + 1;
            return _input.mid(open + 1, token.pos - open - 1);
        }
    }
    return std::nullopt;
}

MathNodePtr Parser::_parseQuantity(const QString &name)
{
    // \SI{9.8}{m/s^2}: the number, a thin space and the unit upright; \si{kg} the unit alone, \num{} the
    // number alone.
    MathNodeList parts;
    const bool number = name != QLatin1String("si") && name != QLatin1String("unit");
    const bool unit = name != QLatin1String("num");
    // The number goes through the formula reader and may do without braces if it is one token; the
    // unit below must have them.
    if (number)
        parts.push_back(_parseMacroArgument("Expected \"{\" after \\SI", "Expected \"}\" after the number"));
    if (number && unit)
        parts.push_back(makeNode<SpaceNode>(QStringLiteral("thin")));
    if (unit) {
        if (!_check(TokenType::leftBrace))
            _fail(QStringLiteral("Expected \"{\" for the unit"));
        _advance();
        parts.push_back(makeNode<MathrmNode>(_parseBracedContent(QStringLiteral("Expected \"}\" after the unit"))));
    }
    // \num and \si leave one part, which needs no group around it. The move is explicit because an
    // element of a list is not moved by a return on its own, as a local variable is.
    if (parts.size() == 1)
        return std::move(parts.front());
    return makeNode<GroupNode>(std::move(parts));
}
