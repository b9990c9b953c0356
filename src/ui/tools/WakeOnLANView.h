#pragma once
// The Wake-on-LAN window: the saved machines with a "Réveiller" button each, the form that adds
// one, and the result line. After a wake, the machine's row shows whether it is still awaited or
// has answered a ping. Closing the window stops the follow-up.

#include "tools/WakeOnLANController.h"
#include "tools/WakeOnLANStore.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kol {

class WakeOnLANView : public QDialog {
    Q_OBJECT
public:
    // `directory` empty: the machines of the application data folder.
    explicit WakeOnLANView(const QString& directory = QString(), QWidget* parent = nullptr);
    ~WakeOnLANView() override;

    WakeOnLANStore& store() { return store_; }
    WakeOnLANController& controller() { return controller_; }

protected:
    void done(int result) override;

private:
    void refreshList();
    void refreshForm();
    void refreshMessage();
    QWidget* row(const WakeTarget& target);

    WakeOnLANStore store_;
    WakeOnLANController controller_;
    QStackedWidget* machines_ = nullptr;
    QListWidget* list_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* mac_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* broadcast_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* macHint_ = nullptr;
    QToolButton* options_ = nullptr;
    QWidget* optionsBox_ = nullptr;
    QLabel* broadcastHint_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace kol
