#pragma once
// The last step after a new key was made: the key card with its print and copy buttons, then one
// group of the key, drawn at random, to type again before the finish button opens, so nobody goes
// on without having noted the key.

#include "crypto/SyncKeyMaterial.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kol {

class SyncKeyCard;

class SyncKeyConfirmStep : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString message;
        QString finishTitle;
    };

    // `index` is the group asked (0 to 12); none draws one. The check group (13) is never asked.
    SyncKeyConfirmStep(SyncKeyMaterial key, Texts texts, std::function<void()> onCancel,
                       std::function<void()> onFinish, QWidget* parent = nullptr, std::optional<int> index = std::nullopt);

    // While busy the progress shows and both buttons are disabled.
    void setBusy(bool busy);
    void setError(const std::optional<QString>& error);

    int index() const { return index_; }
    QLineEdit* typedGroup() const { return typed_; }
    QPushButton* finishButton() const { return finish_; }
    QPushButton* cancelButton() const { return cancel_; }
    SyncKeyCard* card() const { return card_; }

    // Upper case, without white space and "-", O read as 0, I and L as 1; nothing else changes.
    static QString normalize(const QString& text);
    // A group number drawn uniformly in 0 to 12.
    static int drawIndex();

private:
    void refresh();

    SyncKeyMaterial key_;
    int index_;
    bool busy_ = false;
    SyncKeyCard* card_ = nullptr;
    QLineEdit* typed_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* finish_ = nullptr;
};

} // namespace kol
