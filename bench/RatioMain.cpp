/*
 * Passes the command line to runWithRatios and returns its result as exit status.
 */
#include "bench/RatioReport.h"

int main(int argc, char** argv)
{
    return runWithRatios(argc, argv);
}
