#pragma once
// A short question with one line of text: the title in bold, the message, a field of 260 × 24
// holding the default value and focused, "OK" and "Annuler". The answer is the field trimmed;
// "Annuler", closing or an answer of only white space give nothing.

#include <QDialog>
#include <functional>

class QLineEdit;

namespace kol {

class SessionsHost;

class TextPrompt : public QDialog {
    Q_OBJECT
public:
    TextPrompt(const QString& title, const QString& message, const QString& defaultValue,
               QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    // The trimmed text when accepted and not empty.
    std::optional<QString> answer() const;

    // Presents the prompt through the host; `done` runs only with an answer.
    static void ask(SessionsHost& host, QWidget* parent, const QString& title, const QString& message,
                    const QString& defaultValue, std::function<void(const QString&)> done);

private:
    QLineEdit* field_ = nullptr;
};

} // namespace kol
