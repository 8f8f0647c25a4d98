// Asio's TLS code, compiled once for the whole project.
#include <boost/asio/ssl/impl/src.hpp>
