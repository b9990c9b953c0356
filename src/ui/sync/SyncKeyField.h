#pragma once
// Where the user gives an existing sync key: typed or pasted into a monospaced field, or read from
// the QR code in a picture (a screenshot, a photo). The text and the error belong to the sheet
// that embeds the field; the field reports both as they change.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace kol {

class SyncKeyField : public QWidget {
    Q_OBJECT
public:
    // `setError` is how the field reports its own problem (none clears an earlier one).
    explicit SyncKeyField(std::function<void(std::optional<QString>)> setError, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QPlainTextEdit* editor() const { return editor_; }

    // Asks for a picture, reads the key's QR code from it; a cancelled choice changes nothing.
    void readQRFromImage();
    // The reading itself, for a chosen file: an unreadable file changes nothing and says nothing;
    // a picture without the key's code reports "Aucun QR code Kolvenmark n'a été trouvé dans
    // cette image." and leaves the text as it was.
    void readQRFromFile(const QString& path);
    // Replaces the file dialog (tests choose the file).
    void setFilePicker(std::function<QString(QWidget*)> picker) { picker_ = std::move(picker); }

    static QString notFoundText();

Q_SIGNALS:
    void textChanged();
    // Return (without Shift) in the field: a key has no line breaks, so it means "go on".
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(std::optional<QString>)> setError_;
    std::function<QString(QWidget*)> picker_;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* read_ = nullptr;
};

} // namespace kol
