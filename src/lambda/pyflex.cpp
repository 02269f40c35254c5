/*
 * Converts flexible_type values into Python objects of the embedded interpreter. PyObject_FromFlex
 * dispatches on the kind, builds scalars directly and hands vectors, lists, dicts, date-times and
 * images to the PyObjectVisitor overloads. Lists and dicts recurse into PyObject_FromFlex for each
 * item, key and value. Images are built by calling whatever image_class holds at that moment; it
 * starts as None.
 */
#include <lambda/pyflex.hpp>

#include <cstring>
#include <vector>

#include <logger/logger.hpp>

namespace orvane {
namespace lambda {

// None is a static object of the interpreter, valid before it starts.
py_object& image_class = *new py_object(py_object::none());

py_object PyObjectVisitor::operator()(const flex_vec& v) const {
  py_object array_type = import_module("array").attr("array");
  // An empty vector gives array('f') with no initialiser.
  if (v.empty()) return array_type(py_str("f"));
  // The array stores C floats: narrowing each double here and handing the
  // machine bytes to the constructor gives the same elements as appending
  // them one by one, in one call.
  std::vector<float> narrowed(v.begin(), v.end());
  // The bytes are the floats in machine byte order, four per element here.
  py_object bytes = py_object::steal(PyString_FromStringAndSize(
      reinterpret_cast<const char*>(narrowed.data()), Py_ssize_t(narrowed.size() * sizeof(float))));
  return array_type(py_str("f"), bytes);
}

py_object PyObjectVisitor::operator()(const flex_date_time& dt) const {
  py_object seconds = py_long(dt.posix_timestamp());
  // utcfromtimestamp yields a naive UTC datetime; replace attaches a zero-offset GMT zone so
  // astimezone can move it to the value's own offset.
  py_object utc_naive = import_module("datetime").attr("datetime").attr("utcfromtimestamp")(seconds);
  py_object gmt = import_module("orvane_util.timezone").attr("GMT");
  // tz_offset counts half hours: an offset of 11 gives GMT(5.5).
  py_object own_zone = gmt(py_float(dt.tz_offset() * 0.5));
  py_object utc_zone = gmt(py_float(0.0));
  py_object kwargs = py_dict();
  dict_set(kwargs, "tzinfo", utc_zone);
  py_object utc_aware = utc_naive.attr("replace").call(py_object::make_tuple(), kwargs);
  return utc_aware.attr("astimezone")(own_zone);
}

namespace {
// Sizes are unsigned 64-bit: an int when they fit, else a long.
py_object py_size(size_t v) { return py_object::steal(PyInt_FromSize_t(v)); }
}  // namespace

py_object PyObjectVisitor::operator()(const flex_image& img) const {
  const unsigned char* data = img.get_image_data();
  py_object bytes;
  // Without data the image still gets a bytearray of its declared size, filled with zeros, after a
  // warning.
  if (data == nullptr) {
    logstream(LOG_WARNING) << "Trying to apply lambda to flex_image with NULL data pointer"
                           << std::endl;
    bytes = py_object::steal(PyByteArray_FromStringAndSize(nullptr, 0));
    if (img.m_image_data_size > 0) {
      if (PyByteArray_Resize(bytes.get(), Py_ssize_t(img.m_image_data_size)) < 0)
        throw python_error();
      std::memset(PyByteArray_AS_STRING(bytes.get()), 0, img.m_image_data_size);
    }
  } else {
    bytes = py_object::steal(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(data),
                                                           Py_ssize_t(img.m_image_data_size)));
  }
  py_object kwargs = py_dict();
  dict_set(kwargs, "_image_data", bytes);
  dict_set(kwargs, "_height", py_size(img.m_height));
  dict_set(kwargs, "_width", py_size(img.m_width));
  dict_set(kwargs, "_channels", py_size(img.m_channels));
  dict_set(kwargs, "_image_data_size", py_size(img.m_image_data_size));
  // The version byte is read as signed, so 255 becomes -1.
  dict_set(kwargs, "_version", py_int(static_cast<signed char>(img.m_version)));
  dict_set(kwargs, "_format_enum", py_int(static_cast<int32_t>(img.m_format)));
  return image_class.call(py_object::make_tuple(), kwargs);
}

py_object PyObjectVisitor::operator()(const flex_list& l) const {
  py_object list = py_list();
  for (const flexible_type& v : l) list_append(list, PyObject_FromFlex(v));
  return list;
}

py_object PyObjectVisitor::operator()(const flex_dict& d) const {
  py_object dict = py_dict();
  // dict_set on a key equal to an earlier one keeps the first key object and replaces the value,
  // so the last pair with that key supplies the value.
  for (const auto& kv : d) {
    py_object value = PyObject_FromFlex(kv.second);
    py_object key = PyObject_FromFlex(kv.first);
    dict_set(dict, key, value);
  }
  return dict;
}

py_object PyObject_FromFlex(const flexible_type& value) {
  switch (value.get_type()) {
    case flex_type_enum::INTEGER:
      return py_long(value.get<flex_int>());
    case flex_type_enum::FLOAT:
      return py_float(value.get<flex_float>());
    case flex_type_enum::STRING:
      // c_str() makes the Python str end at the first NUL byte of the string.
      return py_str(value.get<flex_string>().c_str());
    case flex_type_enum::VECTOR:
      return PyObjectVisitor()(value.get<flex_vec>());
    case flex_type_enum::LIST:
      return PyObjectVisitor()(value.get<flex_list>());
    case flex_type_enum::DICT:
      return PyObjectVisitor()(value.get<flex_dict>());
    case flex_type_enum::DATETIME:
      return PyObjectVisitor()(value.get<flex_date_time>());
    case flex_type_enum::IMAGE:
      return PyObjectVisitor()(value.get<flex_image>());
    case flex_type_enum::UNDEFINED:
    // Undefined and any kind not listed convert to None.
    default:
      return py_object::none();
  }
}

}  // namespace lambda
}  // namespace orvane
