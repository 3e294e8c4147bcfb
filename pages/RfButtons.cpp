/*
 * Sends the fixed RF lines a page was given and connects them to that page's buttons; each handler
 * sends with the console cleared and ignores whether the send was refused.
 */
#include "RfButtons.h"

#include "PageWiring.h"
#include "ReaderHost.h"

void RfButtons::OnRfOff() const {
    host_.SendCommand(lines_.off, true);
}

void RfButtons::OnRfRst() const {
    host_.SendCommand(lines_.reset, true);
    host_.BlockingPause(kResetPauseMs);
    host_.SendCommand(lines_.setup, true);
}

void RfButtons::OnScanUid() const {
    host_.SendCommand(lines_.scanUid, true);
}

void RfButtons::Connect(ProtocolPage& page) const {
    QObject::connect(&RequireControl<QPushButton>(page, kRfOffId), &QPushButton::clicked, &page,
                     [this] { OnRfOff(); });
    QObject::connect(&RequireControl<QPushButton>(page, kRfRstId), &QPushButton::clicked, &page,
                     [this] { OnRfRst(); });
    // With an empty Scan UID line the button is neither connected nor required to exist in the
    // template.
    if (!lines_.scanUid.empty()) {
        QObject::connect(&RequireControl<QPushButton>(page, kScanUidId), &QPushButton::clicked,
                         &page, [this] { OnScanUid(); });
    }
}
