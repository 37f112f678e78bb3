/*
 * Orders JPEG markers for writing and restores the defaults of an output-parameter record.
 */
#include "platform/imvane/IOParams.h"

#include <algorithm>

void TIVMarkerList::Sort()
{
    // Must be stable, or markers with equal codes would lose the order they were added in.
    std::stable_sort(markers_.begin(), markers_.end(),
                     [](const Marker& a, const Marker& b) { return a.Type < b.Type; });
}

TIOParamsVals::TIOParamsVals(bool belongsToIO) : belongsToIO_(belongsToIO)
{
    ResetIOParamsDefaults();
}

void TIOParamsVals::ResetIOParamsDefaults()
{
    // Saved first because the assignment overwrites this flag too.
    const bool belongsToIO = belongsToIO_;
    *this = TIOParamsVals(FieldDefaults{});
    belongsToIO_ = belongsToIO;
    if (belongsToIO_)
        HorzDPI = VertDPI = DefaultDPI;
}
