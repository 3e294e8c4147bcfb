// The console: an ordered list of 8-bit text lines with a single selection.
// The command channel drives it; the GUI supplies a Qt model, tests PlainConsole.
#pragma once

#include <deque>
#include <string>

class IConsole {
public:
    virtual ~IConsole() = default;
    virtual int Count() const = 0;
    virtual std::string Line(int index) const = 0;
    virtual void AddLine(const std::string& line) = 0;  // appends at the end
    virtual void DeleteLine(int index) = 0;
    virtual void RemoveFront(int count) = 0;   // drops the oldest lines
    virtual void Reset() = 0;                  // empties it, no selection
    virtual int Selection() const = 0;         // -1 when none
    virtual void SetSelection(int index) = 0;  // also scrolls it into view
};

class PlainConsole : public IConsole {
public:
    int Count() const override;
    std::string Line(int index) const override;
    void AddLine(const std::string& line) override;
    void DeleteLine(int index) override;
    void RemoveFront(int count) override;
    void Reset() override;
    int Selection() const override { return selection_; }
    void SetSelection(int index) override;

private:
    std::deque<std::string> lines_;
    int selection_ = -1;
};
