// Base of the five protocol pages: a child widget laid out from its dialog
// template, with access to its controls by ID and to the main window.
#pragma once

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

protected:
    IReaderHost& Host() const { return host_; }
    const BuiltDialog& Dialog() const { return dialog_; }

private:
    IReaderHost& host_;
    BuiltDialog dialog_;
};
