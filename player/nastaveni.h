#pragma once

#include <QDialog>

#include <memory>

class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;

namespace Ui {
class TNastaveni;
}

// The settings dialog: shows the volume-control program's command line, lets the user pick
// another program and stores it on OK. Created once, hidden; shown modally. Between
// showings it keeps only its place on the screen and its file chooser. GUI thread.
class TNastaveni : public QDialog {
    Q_OBJECT

public:
    explicit TNastaveni(QWidget* parent = nullptr);
    ~TNastaveni() override;

    // At each showing: reads the stored command line into MixerCommandLine and Label2.
    void FormActivate();
    // "Change": picks a program with OpenDialog2 and shows its full path in Label2.
    void Button1Click();
    // "OK": stores Label2's caption as it stands.
    void OKBtnClick();

    QGroupBox* GroupBox1;
    QLabel* Label2;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* Button1;
    // Lists the programs (files the user may execute) or all files; starts in /usr/bin.
    // Made at its first use: listing a folder costs time that start-up should not pay.
    QFileDialog* OpenDialog2();

    static const QString programsFilter;
    static const QString allFilesFilter;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setLabel2Caption(const QString& caption);

    std::unique_ptr<Ui::TNastaveni> m_ui;
    QFileDialog* m_openDialog2 = nullptr;
    QString m_chosenFile;
    bool m_placed = false;
};

extern TNastaveni* Nastaveni;
