/*
 * Writes today's local date as YYYY/MM/DD into a caller's buffer, leaving it empty when conversion
 * or formatting fails, and publishes that writer through the replaceable `today` pointer.
 */
#include "manager/creation_date.h"

#include <ctime>

#include "platform/local_time.h"

namespace vormel {

void LocalToday(char* buffer, std::size_t size) {
  if (size == 0) return;
  buffer[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!LocalTime(now, local)) return;
  if (std::strftime(buffer, size, "%Y/%m/%d", &local) == 0) buffer[0] = '\0';
}

TodayFunction today = &LocalToday;

}  // namespace vormel
