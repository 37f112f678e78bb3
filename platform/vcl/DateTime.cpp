/*
 * Converts between calendar fields and a TDateTime, whose whole part counts days from 30 December
 * 1899 and whose fraction is the time of day. Dates pass through a day number computed by
 * DaysFromCivil and shifted by DelphiEpoch; DecodeDate inverts it by searching with the same
 * function. Now and NowUTC feed the system clock through the checked encoders, while GetTickCount
 * uses a separate steady clock.
 */
#include "platform/vcl/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/vcl/Errors.h"

namespace {

// Day number of a date counted from 1 January of year 1 (day 1).
int64_t DaysFromCivil(int year, int month, int day)
{
    int64_t days = 0;
    const int64_t y = year - 1;
    // Whole years before this one, plus their leap days: for 1900, y is 1899 and 474 - 18 + 4 =
    // 460 leap days are added.
    days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    return days + day;
}

constexpr int64_t DelphiEpoch = 693594; // days from 1 January 1 to 30 December 1899
constexpr double MillisecondsPerDay = 86400000.0;

TDateTime FromTimeT(std::time_t seconds, long milliseconds, bool local)
{
    std::tm parts{};
    if (local)
        localtime_r(&seconds, &parts);
    else
        gmtime_r(&seconds, &parts);
    // A leap second, reported as 60, is held at 59 because EncodeTime would throw on it.
    return EncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday) +
           EncodeTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), int(milliseconds));
}

TDateTime Current(bool local)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return FromTimeT(std::time_t(ms / 1000), long(ms % 1000), local);
}

} // namespace

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date)
{
    // The month is tested before DaysInMonth runs, as that indexes its table unchecked.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    date = double(DaysFromCivil(year, month, day) - DelphiEpoch);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date))
        throw EConvertError("Invalid argument to date encode");
    return date;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    // The sum peaks at 86399999, so int is wide enough. 18:00 gives 64800000 / 86400000 = 0.75.
    time = (((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / MillisecondsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime time = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, time))
        throw EConvertError("Invalid argument to time encode");
    return time;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day)
{
    int64_t days = int64_t(std::floor(date)) + DelphiEpoch;
    if (days < 1) {
        year = month = day = 0;
        return;
    }
    // A first guess from 146097 days per 400 years, put right by the two loops. For date 2, days
    // is 693596 and the guess 1899; the second loop moves it to 1900.
    year = int((days - 1) * 400 / 146097) + 1;
    while (DaysFromCivil(year, 1, 1) > days)
        --year;
    while (DaysFromCivil(year + 1, 1, 1) <= days)
        ++year;
    month = 1;
    while (month < 12 && DaysFromCivil(year, month + 1, 1) <= days)
        ++month;
    day = int(days - DaysFromCivil(year, month, 1)) + 1;
}

void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& millisecond)
{
    const double fraction = std::fabs(time - std::trunc(time));
    // Rounds to the nearest millisecond. A result of a whole day would decode as hour 24, so it is
    // held at 23:59:59.999.
    int64_t ms = int64_t(fraction * MillisecondsPerDay + 0.5);
    if (ms >= int64_t(MillisecondsPerDay))
        ms = int64_t(MillisecondsPerDay) - 1;
    millisecond = int(ms % 1000);
    second = int(ms / 1000 % 60);
    minute = int(ms / 60000 % 60);
    hour = int(ms / 3600000);
}

TDateTime Now()
{
    return Current(true);
}

TDateTime NowUTC()
{
    return Current(false);
}

uint32_t GetTickCount()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast wraps to zero after 2^32 milliseconds, about 49.7 days, so intervals should be
    // taken by unsigned subtraction.
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
