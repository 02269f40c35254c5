#ifndef ORVANE_FILEIO_ROUTED_STREAMS_HPP
#define ORVANE_FILEIO_ROUTED_STREAMS_HPP

// The stream types that the storages open below a union_fstream, which
// reads their sizes and counters back through the same types.

#include <boost/iostreams/stream.hpp>

#include <fileio/cache_stream_sink.hpp>
#include <fileio/cache_stream_source.hpp>
#include <fileio/hdfs.hpp>

namespace orvane {
namespace fileio_impl {

typedef boost::iostreams::stream<hdfs::hdfs_device> hdfs_stream;
typedef boost::iostreams::stream<cache_stream_source> icache_stream;
typedef boost::iostreams::stream<cache_stream_sink> ocache_stream;

}  // namespace fileio_impl
}  // namespace orvane

#endif
