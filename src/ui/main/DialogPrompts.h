#pragma once
// The application's answers to the questions of the state and of the import and export flows:
// file panels, modal questions and alerts over the main window.

#include "app/AppServices.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QFileDialog;

namespace kol {

class DialogPrompts : public AppPrompts {
public:
    explicit DialogPrompts(QWidget* window) : window_(window) {}

    std::optional<OpenChoice> chooseOpen(const OpenPanel& panel) override;
    std::optional<QString> chooseSave(const SavePanel& panel) override;
    Answer ask(const Question& question) override;
    void alert(AlertKind kind, const QString& title, const QString& message) override;
    // The box icon of an alert kind.
    static QMessageBox::Icon messageIcon(AlertKind kind);
    std::optional<QString> text(const QString& title, const QString& message, const QString& defaultValue) override;

    // The name filters of an open panel: the offered extensions first, then every file.
    static QStringList openFilters(const OpenPanel& panel);
    // The chosen save path with the panel's extension added when it is missing.
    static QString withExtension(const QString& path, const QString& extension);

    // Called with each dialog just before it runs (tests answer it from there).
    std::function<void(QWidget* dialog)> aboutToShow;

private:
    int run(QWidget* dialog);

    QPointer<QWidget> window_;
};

} // namespace kol
