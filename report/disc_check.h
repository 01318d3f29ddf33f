// report/disc_check.h - tells a bad burn from a read fault: digests the failed section of a disc
// image (the burned image, or a dump read back from the disc) and compares it with the log.
#ifndef REPORT_DISC_CHECK_H
#define REPORT_DISC_CHECK_H

#include <string>

#include "report/results.h"

namespace report {

// Checks that path can serve as a disc image (a readable regular file or block device); otherwise
// false with a message.
bool openableImage(const std::string& path, std::string& error);

// Fills results.disc for the failed section, if the results have one (or the section whose unequal
// sums the device's compare missed): the image's digest of that section against the printed "Disk
// MD5 Sum", and where the image differs from the pattern. An image that holds the pattern there
// cannot tell a bad burn from a read fault (CannotTell). The section's explanation is searched
// again on the image's bytes.
void checkDisc(Results& results, const std::string& imagePath);

} // namespace report

#endif // REPORT_DISC_CHECK_H
