#pragma once

#include <QWizardPage>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// velloc-gui's one page: the application's description, the installation
// folder, the progress row and the offer to switch to root.
class DPageBaseInfo : public QWizardPage
{
    Q_OBJECT
public:
    explicit DPageBaseInfo(QWidget* parent);

    virtual void init();
    virtual void closeBiz();
    virtual void updateInstallProgress(bool bShow, int value, const QString& text);
    virtual void updateCreateState();
    virtual void updateChange2RootTip(bool bShow);
    virtual void initWidgets();
    virtual void initConnect();
    virtual void initBiz();

    void setVisible(bool visible) override;

    QString installDirText() const;
    // Locks the folder row once an installation has started.
    void lockInstallDir();
    // Applies a folder chosen in the dialog, as onclickSelInstallDir does
    // with the dialog's answer.
    void applyChosenFolder(const QString& folder);

public slots:
    void onclickSelInstallDir();
    void slotDeselectEditInstallDir();
    void onclickChange2Root();

public:
    QLabel* labelAppIcon = nullptr;
    QLabel* labelAppNameChs = nullptr;
    QLabel* labelAppNameEng = nullptr;
    QLabel* labelAppVersion = nullptr;
    QLabel* labelAppPublisher = nullptr;
    QLabel* labelAppWebsite = nullptr;
    QLabel* labelAppAuthor = nullptr;
    QLabel* labelAppEmail = nullptr;
    QLineEdit* editInstallDir = nullptr;
    QPushButton* btnSelInstallDir = nullptr;
    QString cacheLastOpenDir;
    QLabel* labelProgressBarInstall = nullptr;
    QProgressBar* progressBarInstall = nullptr;
    QLabel* labelChange2RootTip01 = nullptr;
    QPushButton* btnChange2Root = nullptr;
    QLabel* labelChange2RootTip02 = nullptr;
};
