all:
