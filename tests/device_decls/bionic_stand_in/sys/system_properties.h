// Stand-in for bionic's <sys/system_properties.h>, which libcutils' real <cutils/properties.h> includes for this one value.
#define PROP_VALUE_MAX 92
