// ReadSetComparison
