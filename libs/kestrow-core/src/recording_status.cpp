#include "kestrow/core/recording_status.hpp"

#include "kestrow/utils/log.hpp"

namespace kestrow::core {

RecordingStatusValue RecordingStatus::current() const {
    const std::lock_guard guard(lock_);
    return value_;
}

void RecordingStatus::set_listener(Listener listener) {
    auto shared = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
    const std::lock_guard guard(lock_);
    listener_ = std::move(shared);
}

void RecordingStatus::report_failure(const utils::HttpError& error) {
    change(&RecordingStatus::save_failure_, error.to_string());
}

void RecordingStatus::report_success() {
    change(&RecordingStatus::save_failure_, std::nullopt);
}

void RecordingStatus::report_limit_failure(std::string reason) {
    change(&RecordingStatus::limit_failure_, std::move(reason));
}

void RecordingStatus::report_limit_held() {
    change(&RecordingStatus::limit_failure_, std::nullopt);
}

void RecordingStatus::report_store_unavailable(std::string reason) {
    change(&RecordingStatus::store_failure_, std::move(reason));
}

void RecordingStatus::change(std::optional<std::string> RecordingStatus::*part,
                             std::optional<std::string> failure) {
    std::shared_ptr<const Listener> listener;
    RecordingStatusValue value;
    {
        const std::lock_guard guard(lock_);
        // Only a change between working and failing is news: while a part keeps failing its first
        // reason stands (body file errors name a new file each time).
        if ((this->*part).has_value() == failure.has_value())
            return;
        this->*part = std::move(failure);
        const std::optional<std::string>* gravest = nullptr;
        for (const auto* candidate : {&store_failure_, &save_failure_, &limit_failure_}) {
            if (candidate->has_value()) {
                gravest = candidate;
                break;
            }
        }
        value = gravest ? RecordingStatusValue{false, **gravest} : RecordingStatusValue{true, std::nullopt};
        if (value == value_)
            return;
        value_ = value;
        listener = listener_;
    }
    if (value.ok) {
        utils::logger()->info("Recording sessions works again");
    } else {
        utils::logger()->error("Recording sessions failed: {}", *value.reason);
    }
    if (listener)
        (*listener)(value);
}

RecordingStatus& recording_status() {
    static RecordingStatus status;
    return status;
}

}  // namespace kestrow::core
