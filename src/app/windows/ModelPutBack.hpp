#pragma once

#include <memory>

#include "app/windows/PutBackSheet.hpp"
#include "core/base/Providers.hpp"

namespace zorvimate {

class AppModel;

/// The put-back sheet's questions answered by the app model for one
/// service: listings and calendar creation on the worker, the put-back
/// through the history operations. Answers that arrive after this adapter
/// is gone (the sheet was closed) are dropped.
class ModelPutBack final : public PutBackSheet::Operations {
public:
    ModelPutBack(AppModel& model, ProviderDef def) : model_(model), def_(std::move(def)) {}
    ~ModelPutBack() override { *alive_ = false; }
    ModelPutBack(const ModelPutBack&) = delete;
    ModelPutBack& operator=(const ModelPutBack&) = delete;

    int historyCount() override;
    void candidates(std::function<void(std::vector<PutBackSheet::Calendar>)> done) override;
    void createCalendar(const std::string& name,
                        std::function<void(std::optional<std::string> id, std::string error)> done) override;
    void restoreHistory(const std::string& calendarId, const std::string& calendarName,
                        std::function<void(int done, int total)> progress,
                        std::function<void(std::string result)> done) override;

private:
    AppModel& model_;
    ProviderDef def_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate
