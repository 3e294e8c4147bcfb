// The ISO14443A page: type A requests, anticollision and select over three
// cascade levels, halt, Type 2 Tag block read and write, raw frames and the
// RF buttons. Each anticollision copies the UID CLn the reader printed into
// the field of the select button of the same level.
#pragma once

#include <QString>

#include "ProtocolPage.h"
#include "RfButtons.h"

class TypeAPage : public ProtocolPage {
    Q_OBJECT
public:
    // Control IDs in the template.
    enum Id : int {
        kWupa = 1012,
        kReqa = 1009,
        kAntiCol1 = 1013,
        kRead = 1010,
        kSel1 = 1015,
        kSel2 = 1016,
        kAntiCol2 = 1019,
        kHalt = 1020,
        kSel1Edit = 1021,
        kSel2Edit = 1022,
        kAntiCol3 = 1023,
        kSel3 = 1024,
        kSel3Edit = 1025,
        kWrite = 1026,
        kDataEdit = 1003,
        kAddrEdit = 1004,
        kCrcEnable = 1027,
        kTransmitEdit = 1005,
        kTransmit = 1028,
    };

    static constexpr char kTemplateName[] = "type-a-page";
    static constexpr int kAntiCollisionTimeoutMs = 500;

    explicit TypeAPage(IReaderHost& host, QWidget* parent = nullptr);

    const RfButtons& Rf() const { return rf_; }
    void OnReqa();
    void OnWupa();
    void OnHalt();
    void OnAntiCol1();
    void OnAntiCol2();
    void OnAntiCol3();
    void OnSel1();
    void OnSel2();
    void OnSel3();
    void OnRead();
    void OnWrite();
    void OnTransmit();

private:
    void AntiCollision(char level, QString& selField);
    void Select(char level, const QString& selField);

    RfButtons rf_;
    QString sel1_;
    QString sel2_;
    QString sel3_;
    QString data_;
    QString addr_;
    int crcEnable_ = 1;
    QString transmit_;
};
