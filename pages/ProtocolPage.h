// Base of the five protocol pages: a child widget laid out from its dialog
// template, with access to its controls by ID, to the reader through its
// host, and the exchange between the page's fields and its controls.
#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

#include "DialogBuilder.h"
#include "ReaderHost.h"

class ProtocolPage : public QWidget {
    Q_OBJECT
public:
    ProtocolPage(const QString& templateName, IReaderHost& host, QWidget* parent = nullptr);

    QWidget* Control(int id) const { return dialog_.Control(id); }
    template <class T>
    T* Get(int id) const {
        return dialog_.Get<T>(id);
    }

    // Enables or disables the controls that send commands (every push button
    // by default; pages add their own, e.g. combo boxes that send on change).
    // Edits stay editable. The main window calls it around every wait.
    virtual void SetCommandsEnabled(bool enabled);

    // Takes the controls' values into the page's fields (true) or writes
    // the fields to the controls (false), in the order they were bound.
    void UpdateData(bool fromControls);

protected:
    // Binds a field to a control of the template; the control must exist.
    void BindText(int editId, QString& field);  // an edit's text
    void BindCheck(int checkId, int& field);    // 1 checked, 0 not
    void BindIndex(int comboId, int& field);    // a combo box's position, -1 none
    // The position of the checked button in the radio group that holds
    // `radioId`, -1 when none; writing -1 (or an unknown position) leaves
    // no button checked.
    void BindRadioGroup(int radioId, int& field);

    IReaderHost& Host() const { return host_; }
    const BuiltDialog& Dialog() const { return dialog_; }

private:
    IReaderHost& host_;
    BuiltDialog dialog_;
    std::vector<std::function<void(bool fromControls)>> bindings_;
};
