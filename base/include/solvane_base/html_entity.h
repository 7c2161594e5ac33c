#pragma once

#include <QStringView>

// The character an HTML entity's body names ("nbsp", "#8594", "#x2192"), or 0: the named
// entities chat answers and diagrams use, and numeric codes other than controls and surrogates.
namespace htmlentity {

char32_t character(QStringView body);

} // namespace htmlentity
