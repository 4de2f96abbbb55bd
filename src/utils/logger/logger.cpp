// Placeholder until the log writers land: entries are dropped, as before LogInit.
#include "utils/logger/logger.h"

namespace tolvi {

void LogWrite(LogLevel, std::string_view, const LogFields&, const std::source_location&) {}
void EngineLogWrite(EngineLog, std::string_view) {}
void LogInit(const std::string&) {}

} // namespace tolvi
