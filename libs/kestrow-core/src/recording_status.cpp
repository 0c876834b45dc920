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
    change_to(RecordingStatusValue{false, error.to_string()});
}

void RecordingStatus::report_success() {
    change_to(RecordingStatusValue{true, std::nullopt});
}

void RecordingStatus::change_to(RecordingStatusValue value) {
    std::shared_ptr<const Listener> listener;
    {
        const std::lock_guard guard(lock_);
        // Only a change between working and failing is news: while saves keep failing the first
        // reason stands (body file errors name a new file each time).
        if (value_.ok == value.ok)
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
