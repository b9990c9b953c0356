#pragma once
// The three sheets that act on the key of an active sync: changing the key of every device,
// entering on another device the key changed elsewhere, and showing the current key again.

#include "ui/sync/SyncSheetServices.h"

#include <QDialog>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kol {

class SyncKeyConfirmStep;
class SyncKeyField;

// Introduction, then the new key to note and confirm, then the report of the change.
class SyncChangeKeySheet : public QDialog {
    Q_OBJECT
public:
    explicit SyncChangeKeySheet(SyncSheetServices services, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    SyncKeyConfirmStep* confirmStep() const { return confirm_; }
    std::optional<int> retired() const { return retired_; }

    // Also while the change runs, which then goes on without the sheet.
    void reject() override;

private:
    void makeKey();
    void change();
    void showDone(int retired);
    void setError(const std::optional<QString>& error);

    SyncSheetServices services_;
    std::optional<SyncKeyMaterial> newKey_;
    std::optional<QString> error_;
    std::optional<int> retired_;
    bool busy_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* intro_ = nullptr;
    QLabel* introError_ = nullptr;
    SyncKeyConfirmStep* confirm_ = nullptr;
};

// The key typed or read from a QR code, handed to the controller without asking the relay.
class SyncEnterKeySheet : public QDialog {
    Q_OBJECT
public:
    explicit SyncEnterKeySheet(SyncSheetServices services, QWidget* parent = nullptr);
    SyncKeyField* keyField() const { return field_; }

private:
    void apply();
    void refresh();

    SyncSheetServices services_;
    SyncKeyField* field_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* apply_ = nullptr;
};

// The current key again, after the owner proved who they are; print and copy leave it open.
class SyncRevealKeySheet : public QDialog {
    Q_OBJECT
public:
    explicit SyncRevealKeySheet(const SyncKeyMaterial& key, QWidget* parent = nullptr);

private:
    SyncKeyMaterial key_;
};

} // namespace kol
