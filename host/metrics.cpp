#include "host/metrics.h"

#include <sstream>

namespace oriel::host {
namespace {

std::string escapeLabel(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

void header(std::ostringstream& out, const char* name, const char* type, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

}  // namespace

void Metrics::setLiveObjects(std::size_t count) {
    std::lock_guard lock(mutex_);
    live_ = count;
}

void Metrics::objectCreated() {
    std::lock_guard lock(mutex_);
    ++created_;
}

void Metrics::objectReleased(const std::string& reason) {
    std::lock_guard lock(mutex_);
    ++released_[reason];
}

void Metrics::callFinished(const std::string& method, HRESULT hr, double seconds) {
    std::lock_guard lock(mutex_);
    ++calls_[{method, SUCCEEDED(hr) ? "success" : "failure"}];
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) ++buckets_[i];
    }
    ++callCount_;
    callSeconds_ += seconds;
}

void Metrics::requestRejected(const std::string& reason) {
    std::lock_guard lock(mutex_);
    ++rejected_[reason];
}

void Metrics::contextVote(const std::string& vote) {
    std::lock_guard lock(mutex_);
    ++votes_[vote];
}

std::string Metrics::render() const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    header(out, "orielhost_objects_live", "gauge", "Objects currently served.");
    out << "orielhost_objects_live " << live_ << '\n';
    header(out, "orielhost_objects_created_total", "counter", "Objects created for clients.");
    out << "orielhost_objects_created_total " << created_ << '\n';
    header(out, "orielhost_objects_released_total", "counter", "Objects released, by reason.");
    for (const auto& [reason, n] : released_)
        out << "orielhost_objects_released_total{reason=\"" << escapeLabel(reason) << "\"} " << n << '\n';
    header(out, "orielhost_calls_total", "counter", "Calls that reached a method, by method and HRESULT class.");
    for (const auto& [key, n] : calls_)
        out << "orielhost_calls_total{method=\"" << escapeLabel(key.first) << "\",hresult_class=\"" << key.second
            << "\"} " << n << '\n';
    header(out, "orielhost_call_duration_seconds", "histogram", "Duration of calls, lock wait included.");
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        out << "orielhost_call_duration_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << buckets_[i] << '\n';
    out << "orielhost_call_duration_seconds_bucket{le=\"+Inf\"} " << callCount_ << '\n';
    out << "orielhost_call_duration_seconds_sum " << callSeconds_ << '\n';
    out << "orielhost_call_duration_seconds_count " << callCount_ << '\n';
    header(out, "orielhost_rejected_requests_total", "counter", "Requests refused before reaching an object, by reason.");
    for (const auto& [reason, n] : rejected_)
        out << "orielhost_rejected_requests_total{reason=\"" << escapeLabel(reason) << "\"} " << n << '\n';
    header(out, "orielhost_context_votes_total", "counter", "SetComplete and SetAbort calls of objects on their context.");
    for (const auto& [vote, n] : votes_)
        out << "orielhost_context_votes_total{vote=\"" << escapeLabel(vote) << "\"} " << n << '\n';
    return out.str();
}

}  // namespace oriel::host
