#pragma once

#include "ast.h"

#include <QString>

// A one-line text form of a tree, for tests and debugging. Blocks and inlines are separated by
// spaces, texts are quoted with C-style escapes (\n, \r, \t, \", \\, \u{XXXX} for invisible and
// lone surrogate code units):
//   blocks   h1(...) p(...) fence("code") fence("lang"; "code") math("formula") quote{...}
//            ul{...} ol3{...} (the start number) li{...} li[x]{...} li[ ]{...} hr
//            table[l c r]{head(cell | cell) row(cell | cell)} fn("id"; ...)
//   inlines  "text" b(...) i(...) s(...) mark(...) code("x") link("url"; ...) img("alt"; "url")
//            $("formula") $$("formula") :name: ref("id") br
QString dumpMarkdownTree(const MdBlockNodes &blocks);
QString dumpMarkdownInlines(const MdInlineNodes &inlines);
