#pragma once
// Several terminal tabs at once, each in a pane with a small title bar, in resizable splits.
// The view is given the mosaic as rows of tab ids: a vertical split of rows, each a horizontal
// split of panes. Columns are one row of every id, rows one id per row, a grid rows of two.
// The pane of the selected tab has the focus look; a click anywhere in a pane selects its tab.

#include "ui/tabs/TabHost.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QSplitter;
class QToolButton;

namespace kol {

class TerminalPane;

class MosaicPane : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize minimum{160, 90};

    MosaicPane(TabHost* host, const TabRow& row, TerminalController* terminal, bool focused, QWidget* parent = nullptr);

    const QUuid& tabID() const { return row_.id; }
    bool isFocused() const { return focused_; }
    void setRow(const TabRow& row, bool focused);
    QWidget* titleBar() const { return titleBar_; }
    TerminalPane* terminalPane() const { return terminal_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QPointer<TabHost> host_;
    TabRow row_;
    bool focused_ = false;
    QWidget* titleBar_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* ended_ = nullptr;
    QToolButton* remove_ = nullptr;
    TerminalPane* terminal_ = nullptr;
    QWidget* border_ = nullptr;
};

class MosaicView : public QWidget {
    Q_OBJECT
public:
    explicit MosaicView(TabHost* host, QWidget* parent = nullptr);
    ~MosaicView() override;

    void setRows(const QList<QList<QUuid>>& rows);
    const QList<QList<QUuid>>& rows() const { return rows_; }

    // The shown pane of a tab id, or null (a closed tab, or one that is no terminal).
    MosaicPane* pane(const QUuid& id) const;
    QList<MosaicPane*> panes() const;
    // The row splits as laid out, for tests: the number of panes of each non-empty row.
    QList<int> shape() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    QList<QList<QUuid>> shownRows() const;
    std::optional<TabRow> rowOf(const QUuid& id) const;

    QPointer<TabHost> host_;
    QList<QList<QUuid>> rows_;
    QList<QList<QUuid>> built_;
    QSplitter* outer_ = nullptr;
    QList<MosaicPane*> panes_;
};

} // namespace kol
