# The exchange's document: storing and reading it back, in both lanes.
tamrix_test(records_test records_test.cpp)
