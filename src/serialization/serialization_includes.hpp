#ifndef ORVANE_SERIALIZATION_SERIALIZATION_INCLUDES_HPP
#define ORVANE_SERIALIZATION_SERIALIZATION_INCLUDES_HPP

#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>
#include <serialization/serialize.hpp>

#endif
