#pragma once
// The sheet shown when ssh refused a server because its host key changed and our own check
// confirmed it: the recorded and the presented fingerprints, what will and will not be edited, and
// two ways out — stay disconnected (the default, Return), or after a confirmation remove the old
// key lines and reconnect so that ssh asks about the new key.
//
// The sheet edits nothing itself: it calls the request's removeOldKey (off the GUI thread) and
// reconnect. Closing it, whichever way, is the end of the request.

#include "credentials/HostKeyChange.h"

#include <QDialog>

class QLabel;
class QMessageBox;
class QPushButton;

namespace kol {

class HostKeyChangeSheet : public QDialog {
    Q_OBJECT

public:
    explicit HostKeyChangeSheet(HostKeyChangeRequest request, QWidget* parent = nullptr);
    ~HostKeyChangeSheet() override;

    const HostKeyChangeRequest& request() const { return request_; }
    bool working() const { return working_; }

private:
    void confirm();
    void removeAndReconnect();
    void fitHeight();

    HostKeyChangeRequest request_;
    bool working_ = false;
    QPushButton* accept_ = nullptr;
    QLabel* error_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};

} // namespace kol
