// The Application event log: the registration of the agent's source and the events it reports.

#include <windows.h>

#include <memory>

#include "messages.h"  // the message identifiers, from resources/messages.mc
#include "platform/event_log.h"
#include "platform/windows/registry.h"
#include "platform/windows/win32.h"

namespace agent::platform {
namespace {

// The longest insertion string ReportEventW takes, in UTF-16 units.
constexpr size_t kMaxEventText = 31839;

// Registering and unregistering both build the key here, so they always name the same one.
std::wstring source_key(const std::string& source) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + widen(source);
}

}  // namespace

Result<void> register_event_source(const std::string& source, const std::string& message_file) {
  Result<Key> key = open_key(source_key(source), KEY_SET_VALUE, /*create=*/true);
  if (!key.ok()) return std::move(key).error();
  Result<void> file = set_text_value(key->get(), L"EventMessageFile", message_file, REG_EXPAND_SZ);
  if (!file.ok()) return file;
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  const LSTATUS status = ::RegSetValueExW(key->get(), L"TypesSupported", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&types), sizeof types);
  if (status != ERROR_SUCCESS) return windows_error(status);
  return {};
}

Result<void> unregister_event_source(const std::string& source) {
  const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, source_key(source).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return windows_error(status);
  return {};
}

Result<EventWriter> open_event_log(const std::string& source) {
  HANDLE raw = ::RegisterEventSourceW(nullptr, widen(source).c_str());
  if (raw == nullptr) return last_error();
  // Copies of the lambda below share this handle, and the last one to go deregisters the source.
  std::shared_ptr<void> log(raw, [](HANDLE h) { ::DeregisterEventSource(h); });
  return EventWriter([log](EventType type, std::string_view text) -> Result<void> {
    // Type and message identifier change together; anything but a warning or an error is reported
    // as information.
    WORD kind = EVENTLOG_INFORMATION_TYPE;
    DWORD id = MSG_AGENT_INFORMATION;
    if (type == EventType::kWarning) {
      kind = EVENTLOG_WARNING_TYPE;
      id = MSG_AGENT_WARNING;
    } else if (type == EventType::kError) {
      kind = EVENTLOG_ERROR_TYPE;
      id = MSG_AGENT_ERROR;
    }
    std::wstring wide = widen(text);
    // A longer text would lose the whole event; its start is what says what happened.
    if (wide.size() > kMaxEventText) {
      size_t keep = kMaxEventText;
      // A cut between the halves of a surrogate pair would leave a broken character. If unit
      // 31838, the last one kept, is a high surrogate, it is dropped too and 31838 units remain.
      if (IS_HIGH_SURROGATE(wide[keep - 1])) --keep;
      wide.resize(keep);
    }
    // One insertion string, which matches the count of 1 passed to ReportEventW.
    LPCWSTR strings[] = {wide.c_str()};
    if (!::ReportEventW(log.get(), kind, 0, id, nullptr, 1, 0, strings, nullptr)) {
      return last_error();
    }
    return {};
  });
}

}  // namespace agent::platform
