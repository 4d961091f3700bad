#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "app/windows/PutBackSheet.hpp"

namespace zorvimate {

/// The sheet that puts the history back into a calendar of one service:
/// window-modal over the settings window, drawn from a `PutBackSheet`.
class PutBackDialog final : public QDialog {
public:
    /// `serviceLabel` names the service in the title ("Outlook", "Google").
    PutBackDialog(PutBackSheet::Operations& operations, const std::string& serviceLabel, QWidget* parent = nullptr);
    /// The same, keeping the operations for as long as the sheet lives.
    PutBackDialog(std::unique_ptr<PutBackSheet::Operations> operations, const std::string& serviceLabel,
                  QWidget* parent = nullptr);
    ~PutBackDialog() override;

    /// Lists the calendars, choosing the first selection; what showing the sheet does.
    void start();
    [[nodiscard]] const PutBackSheet& sheet() const { return *sheet_; }
    [[nodiscard]] QPushButton* putBackButton() const { return putBack_; }
    [[nodiscard]] QPushButton* closeButton() const { return close_; }
    [[nodiscard]] QLineEdit* newNameField() const { return newName_; }
    [[nodiscard]] QLabel* resultLabel() const { return result_; }
    /// Chooses a row as a click would: a calendar id or "__new__".
    void choose(const std::string& id);

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void rebuildList();

    std::unique_ptr<PutBackSheet::Operations> ownOperations_;
    PutBackSheet::Operations& operations_;
    // Shared with the callbacks in flight, which do nothing once the dialog is gone.
    std::shared_ptr<PutBackSheet> sheet_;
    std::shared_ptr<bool> alive_;
    QLabel* explanation_;
    QWidget* listArea_;
    QVBoxLayout* listLayout_;
    QLabel* loadingLabel_;
    QButtonGroup* rows_;
    QLineEdit* newName_;
    QWidget* busyArea_;
    QProgressBar* bar_;
    QLabel* progress_;
    QLabel* result_;
    QPushButton* close_;
    QPushButton* putBack_;
    std::vector<PutBackSheet::Calendar> shownCalendars_;
};

}  // namespace zorvimate
