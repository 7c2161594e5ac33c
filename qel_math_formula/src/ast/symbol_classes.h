#pragma once

#include <QString>

// Classes of symbol characters that both the parser and the typesetter know: relations and arrows are
// set apart from their neighbours like "=", binary operators like "×"; a sign written right after
// either belongs to what follows it (x \le -1, 2 \times -3).
namespace math_symbols {

inline const QString kRelations = QStringLiteral(
    "=<>:≤≥≠≪≫≈≡∝∼≃≅∥∦⊥⊂⊃⊆⊇⊊⊋∈∉∋⟹⟺→←↔⇒⇐⇔∣↦⩾⩽⇌⇋⟶⟵⟷⟸⟼↑↓↕⇑⇓↗↘↪↝≲≳≺≻⪯⪰≍≐⊢⊨↤∤⊈⊑⊲≰≱≮≯⊉⊄⊅≁≇↚↛⇍⇏⇎↮⊬⊭⊀⊁≦≧⊏⊐⊒⊳↩⇀↽⇄⇆∴∵≜⊣⊸⇝↠↞↾⇕↺↻↷↶⋘⋙≔≕⩴⫫⟸≶≷⪅⪆≊∽≂≼≽⋐⋑⫅⫆⋈⊴⊵⊲⊳⇉⇇↣↬⇚⇛⊩⋔⪇⪈≨≩");
inline const QString kBinaryOperators = QStringLiteral("·∧∨×÷±∓∪∩⊕⊗⊙∘⊎⊔⊓≀⨿∔⋉⋊⊺⊛⊞⊠⊼⊻⋎⋏⋋⋌⋇∖⊖⊘⋆∗•◇◃▹▽⊟⊡⊚⋒⋓");

inline bool isRelation(const QString &c) { return c.size() == 1 && kRelations.contains(c); }
inline bool isBinaryOperator(const QString &c) { return c.size() == 1 && kBinaryOperators.contains(c); }

} // namespace math_symbols
