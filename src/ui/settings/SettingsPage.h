#pragma once
// What every page of the settings window is: a widget that writes the settings store the moment a
// control changes (no apply, save or cancel step), holds ids rather than copies of records, and
// ends whatever it has under way (a confirmation, a key capture) when it leaves the screen.
//
// The pages built here lay themselves out as a grouped form: titled sections one under the other,
// each with an optional footer, in a scrolling column.

#include <QWidget>

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QVBoxLayout;

namespace kol {

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(const QString& name, QWidget* parent = nullptr);

protected:
    // Called each time the page leaves the screen (tab changed, window closed).
    virtual void endTransient() {}
    void hideEvent(QHideEvent* event) override;

    // A section of the form, added below the others; its rows go into the returned layout.
    QFormLayout* addSection(const QString& header, const QString& name = {});
    // The footer line below the last section added (small, dimmed, wrapped).
    QLabel* addFooter(const QString& text, const QString& name = {});
    // A toggle on a row of its own; with a help text the (i) mark follows its title.
    QCheckBox* addToggle(QFormLayout* form, const QString& name, const QString& title, const QString& help = {});
    // Ends the column (the sections stay at the top).
    void finish();
    // A section kept below the scrolling column, always in view; its rows go into the layout.
    QFormLayout* addPinnedSection();

    QGroupBox* lastSection() const { return lastSection_; }

private:
    QVBoxLayout* outer_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QGroupBox* lastSection_ = nullptr;
};

// Wrapped plain text at `scale` times the usual size, dimmed when asked.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name, double scale = 1.0, bool dimmed = false);

// Small dimmed text, as under a section or beside a button.
QLabel* secondaryLabel(const QString& text, QWidget* parent, const QString& name = {}, bool small = true);

} // namespace kol
