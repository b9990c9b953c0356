#pragma once
// The sheet in which the user goes through received items that were applied without their risky
// options, one at a time: turn the options back on, or leave them off. It shows the list it is
// given each time the controller publishes it, and closes only with "Fermer".

#include "sync/SyncApply.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kol {

class SyncApprovalSheet : public QDialog {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QStringList& ids)> approve; // "Réactiver"
        std::function<void(const QStringList& ids)> dismiss; // "Laisser désactivé"
    };

    SyncApprovalSheet(QList<SyncPendingApproval> approvals, Actions actions, QWidget* parent = nullptr);

    // The controller's list as it now stands.
    void setApprovals(const QList<SyncPendingApproval>& approvals);
    // The row of an item, none when it is not shown.
    QWidget* row(const QString& id) const;

private:
    QWidget* makeRow(const SyncPendingApproval& approval);

    Actions actions_;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
};

} // namespace kol
