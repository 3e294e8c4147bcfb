set(ORV_PAGES_B_SOURCES AdvancedPage.cpp AdvancedPage.h)
