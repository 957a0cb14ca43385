# The connector's frame and patient data, through the loaded library.
tamrix_test(frame_test exports_test.cpp cabinet_test.cpp options_test.cpp)
tamrix_test(patient_test fields_test.cpp ext_test.cpp)
