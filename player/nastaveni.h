#pragma once

#include <QDialog>

// The settings dialog: picks the volume-control program and stores it.
class TNastaveni : public QDialog {
    Q_OBJECT

public:
    explicit TNastaveni(QWidget* parent = nullptr);
};

extern TNastaveni* Nastaveni;
