" Marks files ending in .vl as varlok programs, so that Vim loads
" syntax/varlok.vim for them.
autocmd BufRead,BufNewFile *.vl setfiletype varlok
