/*
 * Resolves the inside of an HTML character reference, without its '&' and ';', to a single code
 * point. A body that starts with '#' is read as a number, and anything else is looked up by exact
 * name in a fixed table. The result 0 means "not a known reference"; it cannot be mistaken for a
 * character, because numbers below 0x20 are refused and no table entry is zero.
 */
#include "solvane_base/html_entity.h"

namespace htmlentity {

char32_t character(QStringView body)
{
    // The limit still admits the largest number, "#x10FFFF" with 8 characters, and the longest
    // name in the table, "epsilon" with 7. A number padded with many zeros is refused by its
    // length alone.
    if (body.isEmpty() || body.size() > 10)
        return 0;
    if (body.front() == u'#') {
        QStringView digits = body.sliced(1);
        int base = 10;
        // "#x2014" leaves the digits "2014" in base 16, and "#8212" stays in base 10; both give
        // the em dash. A bare "#" or "#x" leaves no digits, so the conversion below fails and the
        // result is 0.
        if (digits.startsWith(u'x') || digits.startsWith(u'X')) {
            digits = digits.sliced(1);
            base = 16;
        }
        bool ok = false;
        const uint value = digits.toUInt(&ok, base);
        // The refused values are the control characters, including tab and line feed, the
        // surrogates, which are not characters by themselves, and everything past the end of
        // Unicode. U+00A0 is the first value accepted after the second control range.
        if (!ok || value < 0x20 || (value >= 0x7F && value < 0xA0) || value > 0x10FFFF || QChar::isSurrogate(value))
            return 0;
        return char32_t(value);
    }
    // The common ones, with the quotes, fractions, signs and letters models write in recipes,
    // prices and formulas.
    static const struct {
        // A view of a string literal, so it stays valid for the life of the program and the table
        // copies no text.
        QStringView name;
        char32_t c;
    } kNamed[] = {
        {u"quot", U'"'},   {u"amp", U'&'},     {u"lt", U'<'},     {u"gt", U'>'},       {u"apos", U'\''},
        {u"nbsp", 0xA0},   {u"ensp", 0x2002},  {u"emsp", 0x2003}, {u"thinsp", 0x2009}, {u"copy", U'©'},
        {u"reg", U'®'},    {u"trade", U'™'},   {u"deg", U'°'},    {u"times", U'×'},    {u"divide", U'÷'},
        {u"plusmn", U'±'}, {u"middot", U'·'},  {u"bull", U'•'},   {u"hellip", U'…'},   {u"mdash", U'—'},
        {u"ndash", U'–'},  {u"larr", U'←'},    {u"rarr", U'→'},   {u"uarr", U'↑'},     {u"darr", U'↓'},
        {u"harr", U'↔'},   {u"rArr", U'⇒'},    {u"le", U'≤'},     {u"ge", U'≥'},       {u"ne", U'≠'},
        {u"euro", U'€'},   {u"pound", U'£'},   {u"yen", U'¥'},    {u"cent", U'¢'},     {u"sect", U'§'},
        {u"laquo", U'«'},  {u"raquo", U'»'},   {u"lbrace", U'{'}, {u"rbrace", U'}'},   {u"lsqb", U'['},
        {u"rsqb", U']'},   {u"lpar", U'('},    {u"rpar", U')'},   {u"vert", U'|'},     {u"semi", U';'},
        {u"colon", U':'},  {u"num", U'#'},     {u"hearts", U'♥'}, {u"check", U'✓'},    {u"lsquo", U'‘'},
        {u"rsquo", U'’'},  {u"ldquo", U'“'},   {u"rdquo", U'”'},  {u"sbquo", U'‚'},    {u"bdquo", U'„'},
        {u"lsaquo", U'‹'}, {u"rsaquo", U'›'},  {u"frac12", U'½'}, {u"frac14", U'¼'},   {u"frac34", U'¾'},
        {u"sup1", U'¹'},   {u"sup2", U'²'},    {u"sup3", U'³'},   {u"micro", U'µ'},    {u"para", U'¶'},
        {u"dagger", U'†'}, {u"Dagger", U'‡'},  {u"permil", U'‰'}, {u"prime", U'′'},    {u"Prime", U'″'},
        {u"minus", U'−'},  {u"infin", U'∞'},   {u"asymp", U'≈'},  {u"equiv", U'≡'},    {u"approx", U'≈'},
        {u"lArr", U'⇐'},   {u"hArr", U'⇔'},    {u"uArr", U'⇑'},   {u"dArr", U'⇓'},     {u"iexcl", U'¡'},
        {u"iquest", U'¿'}, {u"ordm", U'º'},    {u"ordf", U'ª'},   {u"not", U'¬'},      {u"sum", U'∑'},
        {u"prod", U'∏'},   {u"radic", U'√'},   {u"part", U'∂'},   {u"nabla", U'∇'},    {u"isin", U'∈'},
        {u"notin", U'∉'},  {u"cap", U'∩'},     {u"cup", U'∪'},    {u"sub", U'⊂'},      {u"sube", U'⊆'},
        {u"and", U'∧'},    {u"or", U'∨'},      {u"forall", U'∀'}, {u"exist", U'∃'},    {u"empty", U'∅'},
        {u"there4", U'∴'}, {u"star", U'☆'},    {u"starf", U'★'},  {u"loz", U'◊'},      {u"spades", U'♠'},
        {u"clubs", U'♣'},  {u"diams", U'♦'},   {u"alpha", U'α'},  {u"beta", U'β'},     {u"gamma", U'γ'},
        {u"delta", U'δ'},  {u"epsilon", U'ε'}, {u"theta", U'θ'},  {u"lambda", U'λ'},   {u"mu", U'μ'},
        {u"pi", U'π'},     {u"sigma", U'σ'},   {u"tau", U'τ'},    {u"phi", U'φ'},      {u"omega", U'ω'},
        {u"Delta", U'Δ'},  {u"Sigma", U'Σ'},   {u"Omega", U'Ω'},  {u"Pi", U'Π'},
    };
    // The comparison is case-sensitive, and has to be: "rarr" and "rArr", or "prime" and "Prime",
    // are different characters. A new name must therefore be added in its exact spelling.
    for (const auto &e : kNamed) {
        if (body == e.name)
            return e.c;
    }
    return 0;
}

} // namespace htmlentity
