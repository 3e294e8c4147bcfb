// A hint, never a check: an edit meant for a fixed number of hexadecimal
// digits shows a tinted background and a tooltip naming the expected size
// while its text is something else. An empty edit shows none (nothing has
// been entered yet). The text is sent as typed either way.
#pragma once

#include <QString>

class QLineEdit;

// The tooltip for `text` in an edit for `digits` hexadecimal digits holding
// `what` ("UID CLn"), or an empty string when the text fits.
QString HexHintText(const QString& text, int digits, const QString& what);

// Keeps the edit's tint and tooltip up to date with its text, also when a
// page writes it. While a hint shows, the edit's "hexHint" property is true.
void AttachHexHint(QLineEdit& edit, int digits, const QString& what);
