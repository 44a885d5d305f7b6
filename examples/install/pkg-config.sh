c++ -std=c++17 app.cpp $(pkg-config --cflags --libs mathparser) -o app && ./app
cc evaluate.c $(pkg-config --cflags --libs mathparser_c) -o evaluate && ./evaluate
