#pragma once
// The foot of a browser pane: the transfers of its model with their progress, cancel and close
// buttons, "Effacer" for the finished ones, and folding down to one line with an overall bar.
// It takes no room while there is no transfer.

#include "files/TransferText.h"
#include "ui/brand/ElidedLabel.h"

#include <QPointer>
#include <QWidget>
#include <map>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kol {

class SFTPBrowserModel;

// A thin capsule filled to a fraction in the accent colour.
class TransferBar : public QWidget {
    Q_OBJECT
public:
    explicit TransferBar(QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    QSize sizeHint() const override { return {60, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

class TransferRow : public QWidget {
    Q_OBJECT
public:
    TransferRow(SFTPBrowserModel& model, const SFTPTransfer& transfer, QWidget* parent = nullptr);
    void setTransfer(const SFTPTransfer& transfer);
    // The symbol of a transfer's state and kind.
    static QString symbol(const SFTPTransfer& transfer);

private:
    QPointer<SFTPBrowserModel> model_;
    SFTPTransfer transfer_;
    QLabel* icon_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QToolButton* button_ = nullptr;
    TransferBar* bar_ = nullptr;
    QWidget* figures_ = nullptr;
    QLabel* left_ = nullptr;
    QLabel* right_ = nullptr;
    QLabel* files_ = nullptr;
    QLabel* failure_ = nullptr;
};

class TransfersView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxListHeight = 260;

    TransfersView(SFTPBrowserModel& model, QWidget* parent = nullptr);

    // "Transferts", or "<n> transferts" with two active or more.
    static QString title(const TransferOverview& overview);
    // "· 42 %" with two active transfers or more, or one while folded; empty otherwise.
    static QString percent(const TransferOverview& overview, bool collapsed);

    QScrollArea* list() const { return list_; }

private:
    void refresh();

    QPointer<SFTPBrowserModel> model_;
    QToolButton* fold_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* percent_ = nullptr;
    QToolButton* clear_ = nullptr;
    TransferBar* overall_ = nullptr;
    QWidget* overallRow_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::map<QUuid, TransferRow*> rows_;
    std::vector<QUuid> order_;
};

} // namespace kol
