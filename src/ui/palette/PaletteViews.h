#pragma once
// The command palette overlay, its rows and key caps, the key monitor and the launcher button.

#include "palette/PaletteModel.h"
#include "ui/palette/PaletteHost.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>

class QKeyEvent;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace kol {

// The colour of an item's tint name ("blue", "accent", "#rrggbb"…).
QColor paletteTint(const QString& tint);
// The title as rich text, the characters at `highlight` (grapheme positions) in `accent`.
QString highlightedTitle(const QString& title, const QList<int>& highlight, const QColor& accent);

// A small key cap.
class KeyPill : public QLabel {
    Q_OBJECT
public:
    explicit KeyPill(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PaletteRowView : public QWidget {
    Q_OBJECT
public:
    PaletteRowView(const PaletteRow& row, bool selected, const std::optional<QString>& shortcut,
                   QWidget* parent = nullptr);
    const PaletteRow& row() const { return row_; }
    bool isSelected() const { return selected_; }
    // The text shown at the right end of the row.
    QString trailingText() const;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    PaletteRow row_;
    bool selected_;
    QLabel* trailing_ = nullptr;
};

// While started, sees every key press of the application first; a press the handler takes is
// consumed, the others go on to the focused widget. With a scope, only the presses aimed at the
// scope's window are seen: a dialog opened over it keeps its own keys.
class PaletteKeyMonitor : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(QKeyEvent*)>;
    using QObject::QObject;
    ~PaletteKeyMonitor() override;
    void start(Handler handler, QWidget* scope = nullptr);
    void stop();
    bool isStarted() const { return bool(handler_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler handler_;
    QPointer<QWidget> scope_;
};

// The overlay: created when the palette is shown, destroyed when it is hidden. It covers its
// parent (the main window's central area) and follows its size.
class CommandPaletteView : public QWidget {
    Q_OBJECT
public:
    CommandPaletteView(PaletteHost* host, QWidget* parent);

    PaletteModel& model() { return model_; }
    QLineEdit* searchField() const { return search_; }
    QWidget* panel() const { return panel_; }
    QList<PaletteRowView*> rowViews() const;
    QString emptyText() const;
    // Returns true when the palette took the key.
    bool handle(QKeyEvent* event);
    void dismiss();
    void activateSelection(bool newTab);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    void updateSelection();
    void place();

    QPointer<PaletteHost> host_;
    PaletteModel model_;
    PaletteKeyMonitor keys_;
    QWidget* panel_ = nullptr;
    QLineEdit* search_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* results_ = nullptr;
    QVBoxLayout* resultsLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* footer_ = nullptr;
    ShortcutMap shortcuts_;
};

class PaletteLauncher : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { ribbon, home };
    PaletteLauncher(Style style, PaletteHost* host, QWidget* parent = nullptr);
    QString pillText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updatePill();

    Style style_;
    QPointer<PaletteHost> host_;
    KeyPill* pill_ = nullptr;
    QLabel* placeholder_ = nullptr;
};

} // namespace kol
