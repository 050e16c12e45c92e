#pragma once

#include <QDialog>

QT_BEGIN_NAMESPACE
namespace Ui {
class TFEmp_Win;
}
QT_END_NAMESPACE

class TDM;
class TFPos_Kelu;

// The employee picker: lists EMPLOYEE, narrows it by code or name prefix,
// and on a double-click hands the employee back to the main window's
// cashier fields.
class TFEmp_Win : public QDialog
{
    Q_OBJECT
public:
    explicit TFEmp_Win(TDM &dm, QWidget *parent = nullptr);
    ~TFEmp_Win() override;

    TDM &DM;
    Ui::TFEmp_Win *ui;
    // 1: opened by the main window for its cashier field; only then is a
    // choice handed back.
    int CallFrom = 0;

    void FormShow();
    void fcImageBtn4Click();
    void DBGrid2DblClick();
    void fcImageBtn48Click();
    void FormClose();

    // The chosen search mode: 0 "代號", 1 "名稱", 2 "全部".
    int RadioGroup1ItemIndex() const;
    void setRadioGroup1ItemIndex(int index);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void queryEmployees(const QString &sql, const QVariantMap &binds);
    void fillGrid();
    TFPos_Kelu *mainWindow() const;
};

// The picker made at start-up; it stays hidden.
extern TFEmp_Win *FEmp_Win;
