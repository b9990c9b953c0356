/*
 * Declares the top-level Qt window, set up entirely when constructed.
 */
#pragma once
#include <QMainWindow>

namespace kol {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace kol
