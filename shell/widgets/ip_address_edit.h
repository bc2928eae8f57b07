#pragma once

// An IPv4 address as four number fields of 0 to 255. Typing "." (or a fourth digit) moves to the
// next field, Backspace in an empty field moves back, and a dotted address pasted into any field
// fills all four.

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <optional>

namespace shell {

// The four numbers of a dotted address, each 0 to 255; nothing for any other text.
std::optional<QList<int>> ParseDottedAddress(const QString& text);

class CIpAddressField : public QLineEdit {
    Q_OBJECT

public:
    explicit CIpAddressField(QWidget* parent = nullptr);

signals:
    void NextFieldWanted();
    void PreviousFieldWanted();
    // A dotted address was pasted; the edit shows it whole when it is one.
    void AddressPasted(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void PasteFromClipboard();
};

// An empty field counts as 0.
class CIpAddressEdit : public QWidget {
    Q_OBJECT

public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);
    // Shown only when the text is a dotted address of four numbers 0 to 255; false otherwise,
    // and the fields keep what they had.
    bool SetText(const QString& text);
    // "%d.%d.%d.%d".
    QString Text() const;
    // Whether all four fields are empty.
    bool IsEmpty() const;
    CIpAddressField* Field(int index) const { return fields_[index]; }

private:
    void FocusField(int index);

    CIpAddressField* fields_[4];
};

}  // namespace shell
