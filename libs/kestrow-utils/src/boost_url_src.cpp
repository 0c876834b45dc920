// Debian ships Boost.URL without its compiled library; it is built here, once for the program.
#include <boost/url/src.hpp>
