/*
 * Tints a hex edit and gives it a tooltip while its text is not the expected number of hex digits.
 * HexHintText decides the message and ShowHint applies it. AttachHexHint captures the edit's
 * untinted palette once and reruns ShowHint on every text change.
 */
#include "HexHint.h"

#include <QColor>
#include <QLineEdit>
#include <QPalette>
#include <QVariant>

namespace {

bool IsHexDigit(QChar ch) {
    const char16_t c = ch.unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

const QColor kHintTint(255, 226, 190);

void ShowHint(QLineEdit& edit, const QPalette& plain, int digits, const QString& what) {
    const QString hint = HexHintText(edit.text(), digits, what);
    const bool hinted = !hint.isEmpty();
    // Skipping when neither the hint state nor the text changed avoids resetting the palette on
    // every keystroke.
    if (edit.property("hexHint").toBool() == hinted && edit.toolTip() == hint) {
        return;
    }
    // Starting from the captured palette means clearing a hint restores the edit's own colours.
    QPalette palette = plain;
    if (hinted) {
        palette.setColor(QPalette::Base, kHintTint);
    }
    edit.setPalette(palette);
    edit.setToolTip(hint);
    edit.setProperty("hexHint", hinted);
}

}  // namespace

QString HexHintText(const QString& text, int digits, const QString& what) {
    if (text.isEmpty()) {
        return {};
    }
    bool hex = true;
    for (const QChar ch : text) {
        hex = hex && IsHexDigit(ch);
    }
    // For a key edit with 12 digits, "3C5A" gives "Key A: 12 hexadecimal digits (6 bytes)
    // expected, this holds 4 digits." "3C5G" is reported as holding non-hex characters whatever
    // its length.
    if (hex && text.size() == digits) {
        return {};
    }
    const QString found = hex ? QStringLiteral("%1 digits").arg(text.size())
                              : QStringLiteral("characters that are not hexadecimal");
    return QStringLiteral(
               "%1: %2 hexadecimal digits (%3 bytes) expected, this holds %4. "
               "It is sent as typed.")
        .arg(what)
        .arg(digits)
        .arg(digits / 2)
        .arg(found);
}

void AttachHexHint(QLineEdit& edit, int digits, const QString& what) {
    const QPalette plain = edit.palette();
    edit.setProperty("hexHint", false);
    // With the edit as the context object, the connection ends when the edit is destroyed. The
    // lambda's reference to the edit is therefore never used after that.
    QObject::connect(&edit, &QLineEdit::textChanged, &edit,
                     [&edit, plain, digits, what] { ShowHint(edit, plain, digits, what); });
    ShowHint(edit, plain, digits, what);
}
