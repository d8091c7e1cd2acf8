/*
 * Remembers the latest heartbeat and the latest cycle, and turns them into one line of text on
 * request. heartbeat_done and cycle_done each overwrite their own slot and leave the other alone,
 * so a new heartbeat keeps the last cycle's results on show. text() builds the line afresh from
 * whichever slots are filled.
 */
#include "main/status_line.h"

#include "core/rfc3339.h"

namespace agent {

std::string status_time(int64_t unix_seconds) {
  // Whole seconds come out as "YYYY-MM-DDTHH:MM:SS+00:00".
  std::string text = rfc3339_utc(unix_seconds, 0);
  const size_t t = text.find('T');
  if (t != std::string::npos) text[t] = ' ';
  constexpr std::string_view kOffset = "+00:00";
  // Cuts by length without checking the ending, so "2027-01-05 12:00:03+00:00" loses its last six
  // characters before " UTC" is added.
  text.resize(text.size() - kOffset.size());
  return text + " UTC";
}

void StatusLine::heartbeat_done(int64_t unix_seconds, bool ok) {
  heartbeat_ = Heartbeat{unix_seconds, ok};
}

void StatusLine::cycle_done(int64_t unix_seconds, std::vector<CollectorOutcome> collectors) {
  cycle_ = Cycle{unix_seconds, std::move(collectors)};
}

std::string StatusLine::text() const {
  std::string text;
  if (!cycle_) {
    text = "No cycle yet";
  } else {
    text = "Last cycle " + status_time(cycle_->at) + ": ";
    if (cycle_->collectors.empty()) text += "no collectors configured";
    for (size_t i = 0; i < cycle_->collectors.size(); ++i) {
      const CollectorOutcome& outcome = cycle_->collectors[i];
      if (i > 0) text += ", ";
      text += outcome.name;
      switch (outcome.kind) {
        case CollectorOutcome::Kind::kAccepted:
          text += " " + std::to_string(outcome.records) + " accepted";
          break;
        case CollectorOutcome::Kind::kCollectionFailed: text += " collection failed"; break;
        case CollectorOutcome::Kind::kIngestFailed: text += " ingest failed"; break;
      }
    }
  }
  // Until a first heartbeat is recorded, this clause is left out together with its separator.
  if (heartbeat_) {
    text += "; heartbeat " + status_time(heartbeat_->at) + (heartbeat_->ok ? " ok" : " failed");
  }
  return text;
}

}  // namespace agent
