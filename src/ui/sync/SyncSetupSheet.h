#pragma once
// The sheet that turns sync on for this computer. Create mode makes a new key, shows it once,
// asks for one group of it again and then activates it; join mode takes a key the user already
// has (typed, pasted or read from a QR code), checks on the relay that files wait under it and
// activates it. Cancelling while the relay is searched stops the join: nothing is stored.

#include "ui/sync/SyncSheetServices.h"

#include <QDialog>
#include <optional>
#include <stop_token>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kol {

class SyncKeyConfirmStep;
class SyncKeyField;

class SyncSetupSheet : public QDialog {
    Q_OBJECT
public:
    enum class Mode { create, join };

    SyncSetupSheet(Mode mode, SyncSheetServices services, QWidget* parent = nullptr);
    ~SyncSetupSheet() override;

    Mode mode() const { return mode_; }
    bool busy() const { return busy_; }
    SyncKeyConfirmStep* confirmStep() const { return confirm_; }
    SyncKeyField* keyField() const { return field_; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPreparing();
    void buildJoin();
    void prepareKey(std::stop_token stop);
    void finish();
    void join();
    void setError(const std::optional<QString>& error);
    void refresh();

    Mode mode_;
    SyncSheetServices services_;
    std::optional<SyncKeyMaterial> newKey_;
    std::optional<QString> error_;
    bool busy_ = false;
    bool started_ = false;
    std::stop_source lifetime_; // the preparation started on appearance, and a search under way
    QVBoxLayout* column_ = nullptr;
    QWidget* preparing_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* join_ = nullptr;
    SyncKeyField* field_ = nullptr;
    SyncKeyConfirmStep* confirm_ = nullptr;
};

} // namespace kol
