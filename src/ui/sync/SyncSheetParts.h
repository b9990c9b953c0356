#pragma once
// The elements every sync sheet is built from: the sheet's frame (540 wide, 22 padding, 14 between
// elements), its bold title, the red error line, the small busy row and the two kinds of buttons.

#include <QString>
#include <optional>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
class QColor;

namespace kol::SyncSheetParts {

// Makes the dialog a window-modal sheet of fixed width and returns its column.
QVBoxLayout* frame(QDialog* sheet, int width = 540, int padding = 22, int spacing = 14);
// Text at the "title 2" size, bold.
QLabel* title(const QString& text, QWidget* parent, const QString& name = QStringLiteral("sheetTitle"));
// Plain text that wraps; `secondary` draws it in the secondary colour.
QLabel* text(const QString& text, QWidget* parent, const QString& name, bool secondary = false);
// The red line at callout size, hidden while `error` holds nothing.
QLabel* errorLine(QWidget* parent, const QString& name = QStringLiteral("sheetError"));
void showError(QLabel* line, const std::optional<QString>& error);
// The platform's small indeterminate progress followed by `text` in the secondary colour.
QWidget* busyRow(const QString& text, QWidget* parent, const QString& name);
// "Annuler", closed by Escape as well.
QPushButton* cancelButton(QWidget* parent);
// The default (Return) button, drawn in the accent colour.
QPushButton* mainButton(const QString& text, QWidget* parent, const QString& name);
// Callout size for a font.
void callout(QWidget* widget);
void setColour(QWidget* widget, const QColor& colour);
QColor secondary(const QWidget* widget);
QColor red();
QColor orange();

} // namespace kol::SyncSheetParts
