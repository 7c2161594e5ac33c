#include "solvane_base/html_entity.h"

namespace htmlentity {

char32_t character(QStringView body)
{
    if (body.isEmpty() || body.size() > 10)
        return 0;
    if (body.front() == u'#') {
        QStringView digits = body.sliced(1);
        int base = 10;
        if (digits.startsWith(u'x') || digits.startsWith(u'X')) {
            digits = digits.sliced(1);
            base = 16;
        }
        bool ok = false;
        const uint value = digits.toUInt(&ok, base);
        if (!ok || value < 0x20 || (value >= 0x7F && value < 0xA0) || value > 0x10FFFF || QChar::isSurrogate(value))
            return 0;
        return char32_t(value);
    }
    static const struct {
        QStringView name;
        char32_t c;
    } kNamed[] = {
        {u"quot", U'"'},   {u"amp", U'&'},    {u"lt", U'<'},     {u"gt", U'>'},       {u"apos", U'\''},
        {u"nbsp", 0xA0},   {u"ensp", 0x2002}, {u"emsp", 0x2003}, {u"thinsp", 0x2009}, {u"copy", U'©'},
        {u"reg", U'®'},    {u"trade", U'™'},  {u"deg", U'°'},    {u"times", U'×'},    {u"divide", U'÷'},
        {u"plusmn", U'±'}, {u"middot", U'·'}, {u"bull", U'•'},   {u"hellip", U'…'},   {u"mdash", U'—'},
        {u"ndash", U'–'},  {u"larr", U'←'},   {u"rarr", U'→'},   {u"uarr", U'↑'},     {u"darr", U'↓'},
        {u"harr", U'↔'},   {u"rArr", U'⇒'},   {u"le", U'≤'},     {u"ge", U'≥'},       {u"ne", U'≠'},
        {u"euro", U'€'},   {u"pound", U'£'},  {u"yen", U'¥'},    {u"cent", U'¢'},     {u"sect", U'§'},
        {u"laquo", U'«'},  {u"raquo", U'»'},  {u"lbrace", U'{'}, {u"rbrace", U'}'},   {u"lsqb", U'['},
        {u"rsqb", U']'},   {u"lpar", U'('},   {u"rpar", U')'},   {u"vert", U'|'},     {u"semi", U';'},
        {u"colon", U':'},  {u"num", U'#'},    {u"hearts", U'♥'}, {u"check", U'✓'},
    };
    for (const auto &e : kNamed) {
        if (body == e.name)
            return e.c;
    }
    return 0;
}

} // namespace htmlentity
