// ReadSetLoader
