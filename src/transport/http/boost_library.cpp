// Boost.Asio and Boost.Beast compiled once, here, instead of inline in every
// file of the HTTP transport that includes them: their headers are the
// heaviest the project compiles (see the SEPARATE_COMPILATION definitions
// on this library in CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
